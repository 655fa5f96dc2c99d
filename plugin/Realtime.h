#pragma once

// Marks the audio callbacks for RealtimeSanitizer: in a -fsanitize=realtime build every
// allocation, lock or system call made inside them is reported (scripts/check-realtime.sh).
// Other builds see nothing.
#if defined(__has_feature)
 #if __has_feature(realtime_sanitizer)
  #define KETTLEBURN_NONBLOCKING [[clang::nonblocking]]
 #endif
#endif
#ifndef KETTLEBURN_NONBLOCKING
 #define KETTLEBURN_NONBLOCKING
#endif
