#pragma once
// TMemorySocket: a TIOSocket whose peer is a script in memory, for tests
// and fuzz targets of the line and reply readers. The peer's bytes come in
// chunks: the first is there from the start, each further one arrives when
// the client writes (a server answers after a command). When every chunk
// is read the peer has closed. What the client sends is kept in Sent. No
// socket is opened, so none is ever closed.
#include <cstddef>
#include <string>
#include <vector>

#include "lib/net/iosocket.h"

class TMemorySocket : public TIOSocket {
public:
    explicit TMemorySocket(std::vector<std::string> chunks);
    ~TMemorySocket() override;

    long WriteBuf(const void* data, std::size_t len) override;
    int WaitForData(int ms, bool forRead) override;

    // Everything the client sent, in order.
    std::string Sent;

protected:
    long Receive(char* dest, std::size_t size, int timeoutMs) override;

private:
    void Release();

    std::vector<std::string> Chunks;
    std::size_t NextChunk = 0;
    std::string Pending;  // arrived, not yet received
    std::size_t PendingPos = 0;
};
