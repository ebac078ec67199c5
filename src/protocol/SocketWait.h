#pragma once
// Waiting for an answer that is due within microseconds: a peer on the same machine or network answers a
// short message faster than a sleeping process can be woken for it.

namespace SocketWait {

// True once `fd` has bytes to read, has closed or has failed; false after `ms` milliseconds without.
// It first looks without sleeping for up to `spinMicroseconds` (only with more than one processor online:
// on one the peer could not run meanwhile), then sleeps in poll for the rest.
bool WaitReadable(int fd, int spinMicroseconds, int ms);

} // namespace SocketWait
