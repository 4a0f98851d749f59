// The stand-in relay as a program of its own, for the browser tests: it
// prints "relay <url>" once it listens, then takes one command per line on
// standard input ("swap <member> <member>", "unswap <member> <member>",
// "replay <member>", "clear") and answers each with "ok" or "error <why>".
// It ends when its input closes.
#include <iostream>
#include <sstream>
#include <string>

#include "support/relay_standin.h"

int main() {
  velmora::RelayStandin relay;
  std::cout << "relay " << relay.url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb, a, b;
    words >> verb >> a >> b;
    if (verb == "swap" && !a.empty() && !b.empty()) {
      relay.swap_blobs(a, b, true);
    } else if (verb == "unswap" && !a.empty() && !b.empty()) {
      relay.swap_blobs(a, b, false);
    } else if (verb == "replay" && !a.empty()) {
      relay.replay_older(a, true);
    } else if (verb == "clear") {
      relay.set_fault(velmora::RelayStandin::Fault::kNone);
    } else {
      std::cout << "error unknown command" << std::endl;
      continue;
    }
    std::cout << "ok" << std::endl;
  }
  return 0;
}
