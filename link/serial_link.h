#pragma once

#include "port_failure.h"

#include <cstdint>
#include <span>

namespace vantrel {

// The one serial port of a program. Opened once, and again only after it
// failed to open or failed while open (an adapter plugged in again); what
// waits in its receive queue is dropped before each command and request
// (dropWaiting). It moves bytes and tells of failures; waiting is the
// EventPump's, in whose passes the bytes arrive.
class SerialLink {
public:
    virtual ~SerialLink() = default;

    // Opens port `portNumber` at kBitsPerSecond, 8N1, no flow control.
    // Throws SerialLinkError when the port cannot be opened.
    virtual void open(int portNumber) = 0;
    // Queues one byte for sending; returns at once. The bytes queued go out
    // at the start of the next event pass, before anything else it does.
    virtual void writeByte(std::uint8_t value) = 0;
    // Hands the bytes queued to the system now, so that the caller knows the
    // moment they left: a reply cannot come before it.
    virtual void sendNow() = 0;
    // Received bytes waiting to be read; reading the count takes nothing out.
    virtual int waitingCount() = 0;
    // Received bytes not yet read, those the system holds and the event loop
    // has not taken in yet included: a byte not counted here has not arrived.
    virtual int arrivedCount() = 0;
    // Takes the oldest waiting byte. Only called right after waitingCount() > 0.
    virtual std::uint8_t readByte() = 0;

    // Takes and drops every byte waiting, so that a late reply or an
    // unsolicited keypad character cannot be read as part of the next reply.
    // Gives how many bytes it dropped, those the system held included.
    virtual int dropWaiting() = 0;
};

// Writes each byte with a writeByte call of its own.
void writeCommand(SerialLink &link, std::span<const std::uint8_t> bytes);

} // namespace vantrel
