#include "lib/net/memsocket.h"

#include <algorithm>
#include <climits>

#include "lib/platform/socket.h"

namespace {

// Stands in for a descriptor so that the clients see a connection; never
// one this process holds, and never passed to the platform.
constexpr int kMemoryHandle = INT_MAX;

}  // namespace

TMemorySocket::TMemorySocket(std::vector<std::string> chunks) : Chunks(std::move(chunks)) {
    SocketHandle = kMemoryHandle;
    CloseOnFree = false;
    HostName = HostAddress = LocalAddress = "127.0.0.1";
    Release();
}

TMemorySocket::~TMemorySocket() { SocketHandle = -1; }

void TMemorySocket::Release() {
    if (NextChunk < Chunks.size()) {
        Pending.erase(0, PendingPos);
        PendingPos = 0;
        Pending += Chunks[NextChunk++];
    }
}

long TMemorySocket::WriteBuf(const void* data, std::size_t len) {
    Sent.append(static_cast<const char*>(data), len);
    Release();
    return static_cast<long>(len);
}

int TMemorySocket::WaitForData(int, bool forRead) {
    if (!forRead || PendingPos < Pending.size()) return 1;
    // A closed peer lets a read find the end; otherwise nothing comes
    // until the client writes.
    return NextChunk >= Chunks.size() ? 1 : 0;
}

long TMemorySocket::Receive(char* dest, std::size_t size, int) {
    if (PendingPos >= Pending.size()) return NextChunk >= Chunks.size() ? kSockClosed : kSockTimeout;
    const std::size_t n = std::min(size, Pending.size() - PendingPos);
    std::copy(Pending.data() + PendingPos, Pending.data() + PendingPos + n, dest);
    PendingPos += n;
    return static_cast<long>(n);
}
