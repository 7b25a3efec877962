// The socket layer: the socket object, the host, port and address text
// routines it builds its addresses with, wake-up events, polls over many
// descriptors, the socket stream, and server sockets with their threads.
// Sockets and network clients.
#pragma once

#include "net/ClientSocket.h"
#include "net/ServerSocket.h"
#include "net/SocketAddressText.h"
#include "net/SocketEvents.h"
#include "net/SocketPolling.h"
#include "net/SocketStream.h"
