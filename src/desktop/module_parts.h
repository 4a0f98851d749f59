// The module's functions outside the window: notifications and the X11
// idle time and window activation. Each works without open().
#pragma once

#include <cstddef>
#include <cstdint>

int desktop_notify_now(const char* app_name, const char* title, const char* body);
long long desktop_x11_idle_ms(void);
int desktop_activate_first(const uint32_t* pids, size_t count);
