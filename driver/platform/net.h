/* SPDX-License-Identifier: MIT */
// TCP for the network serial backend (serial_net.cpp): a connection opened
// with a bounded wait, then sent to and read from without blocking. One
// implementation per system: net_posix.cpp, net_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fp::platform::net {

using Socket = intptr_t;  // a descriptor, or a SOCKET on Windows
constexpr Socket kNoSocket = -1;

// Makes sockets usable in this process (once; true when they are).
bool start();

enum class ConnectError { None, Unresolved, Refused, NoAnswer, Failed };

// Connects to <host> at the numeric <port>, trying its addresses in turn
// within <timeoutMs> in all. The socket is non-blocking, not inherited by
// child processes, never 0, 1 or 2, and sends small writes at once (no
// Nagle delay).
// kNoSocket with <why> set when no address takes the connection.
Socket connect(const char *host, const char *port, int timeoutMs, ConnectError &why);
void close(Socket s);

// Bytes sent (> 0), 0 when the socket takes none now, -1 when the
// connection has failed. A closed peer never raises a signal.
long sendSome(Socket s, const void *data, size_t size);
// Bytes read (> 0), 0 when none are there now, -1 when the peer has closed
// or the connection has failed.
long recvSome(Socket s, void *data, size_t size);

// Waits at most <ms>: 1 when the socket can be read, 0 when not (or the wait
// was interrupted), -1 when the socket has failed.
int waitReadable(Socket s, int ms);
// Waits at most <ms> for room to send; false on time-out or failure.
bool waitWritable(Socket s, int ms);

enum class Peer { Live, Closed, Reset, Dropped };
// Whether the peer has gone, seen without taking a byte.
Peer peerState(Socket s);

}  // namespace fp::platform::net
