// The socket layer: the socket object and the host, port and address text
// routines it builds its addresses with. Sockets and network clients.
#pragma once

#include "net/ClientSocket.h"
#include "net/SocketAddressText.h"
