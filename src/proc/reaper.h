// The app as the subreaper of everything it starts. With
// PR_SET_CHILD_SUBREAPER an agent's tool that outlives the agent is
// reparented to the app instead of init, so the app can still find and end
// it (proc/process_tree.h) and must reap it once it ends. One thread,
// "velmora-reaper", does that: it reaps the children handed to it (xdg-open,
// the terminal launcher, a terminal that failed to start) as they end, and
// once a second the adopted orphans that no ChildProcess owns.
//
// An orphan is told from the children that libraries start themselves (the
// web view's helpers, reaped by GLib) by its process group: every child the
// app starts leads a group of its own, which its descendants keep or leave,
// while a library's child stays in the app's group. Those are never touched.
#pragma once

#include <memory>

#include "proc/child.h"

namespace velmora {

// Makes this process the subreaper of its descendants and starts the reaper
// thread. Once, at start, before the first child; later calls do nothing.
void adopt_orphans();

// Reaps `child` on the reaper thread once it ends (starting the thread if
// need be). Any thread.
void reap_when_done(std::shared_ptr<ChildProcess> child);

// One sweep: reaps every ended child of this process that no ChildProcess
// owns and that is outside the app's own process group; how many it reaped.
// The reaper thread runs it once a second; tests call it directly.
int reap_orphans_now();

}  // namespace velmora
