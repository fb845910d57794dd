/*
 * Runs a media server whose state hangs on two maps: connections by link-layer handle, and peers
 * by the cookie they registered with. OnConnect creates a connection, and a registration packet in
 * Control binds it to a peer; until then its other packets and its media are ignored. OnData sends
 * units with ssrc 0 to Control, which records and answers them, and the rest to Forward, which
 * fans them out to the peers that want that ssrc. Control, Forward, Answer and PeerFor expect the
 * caller to hold lock_ and do not take it themselves.
 */
#include "tests/support/media_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "relaycast/NorviMediaRtp/cookie.h"
#include "relaycast/NorviMediaRtp/lenient_json.h"
#include "relaycast/NorviMediaRtp/media_control.h"
#include "relaycast/inc/NorviMediaRtp.h"

namespace quentava::test {
namespace nmr = relaycast::nmr;

// One accepted link. The address of link is what the link layer holds and what connections_ is
// keyed by, so the object must not move; the map therefore owns it through a pointer. peer stays
// null until the link registers.
struct MediaServer::Connection {
    HandleSocket link{};
    std::string addr;
    Peer* peer = nullptr;
    bool second = false;
};

// One client, joined from its two links by their common cookie. first and second are borrowed from
// connections_ and null while that link is absent; vendor and wanted come from the client's
// control packets and steer Forward.
struct MediaServer::Peer {
    std::string key;
    Connection* first = nullptr;
    Connection* second = nullptr;
    nmr::PayloadCipher cipher;
    bool vendor = false;
    std::set<uint32_t> wanted;
};

namespace {

// A UDP port that nobody holds right now.
int FreeUdpPort() {
    // The socket is closed before the port is returned, so another process can take the port in
    // between; the constructor makes up for that by trying again. Any failure gives 0.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    int port = 0;
    // sin_port is still zero here, which lets the kernel choose the port; getsockname then reads
    // the choice back.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

// Sizes the output for padded base64, four characters for every three bytes begun: 5 bytes give 4
// * ((5 + 2) / 3) = 8 characters.
std::string Base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3), '\0');
    int length = 0;
    base64_encode(text.data(), static_cast<int>(text.size()), out.data(), &length);
    return out;
}

// Both registrations name the same cookie: the first as base64 of its JSON with
// "currentversion", the second as the cookie text itself. The key is its JSON without the extra.
std::string KeyOf(const std::string& base64Text) {
    // Parsing and compacting again gives both links the same text whatever their spacing. Text
    // that is not a JSON object gives an empty key, which Control refuses.
    std::string text = nmr::DecodeCookie(base64Text);
    auto value = nmr::json::Parse(text);
    if (!value || !value->isObject()) return {};
    value->removeMember("currentversion");
    return nmr::json::Compact(*value);
}

// Besides naming the type, the answer decides in Forward which link carries a unit and how much of
// it is enciphered.
bool IsAudio(uint8_t type) {
    return type == 8 || type == 80 || type == 120;
}

}  // namespace

// Tries up to 20 times, with a new free port each time or the same fixed one again. port_ is set
// only once the server has started, so it doubles as the success flag for ok() and the destructor.
MediaServer::MediaServer(ServerOptions options) : options_(std::move(options)) {
    listening_.pConn = &OnConnect;
    listening_.pDataEx = &OnData;
    listening_.pUser = this;
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
        int port = options_.port != 0 ? options_.port : FreeUdpPort();
        if (port == 0) continue;
        if (CreateSocket(&listening_, "0.0.0.0", port, 0) != 0) continue;
        if (StartServer(&listening_) != 0) {
            CloseSocket(&listening_);
            continue;
        }
        port_ = port;
    }
}

MediaServer::~MediaServer() {
    if (port_ != 0) CloseSocket(&listening_);
}

// extraJson is a list of members without braces, spliced in before the closing brace: "x":1 turns
// {"client":"A"} into {"client":"A","x":1}. The cookie carries port_, so it is of use only after a
// successful start.
std::string MediaServer::Cookie(const std::string& name, const std::string& extraJson) const {
    Json::Value cookie(Json::objectValue);
    Json::Value endpoint(Json::objectValue);
    endpoint["ip"] = "127.0.0.1";
    endpoint["port"] = port_;
    cookie["raknet"].append(endpoint);
    cookie["client"] = name;
    if (options_.cipherType != 0) {
        cookie["encrypt"]["type"] = options_.cipherType;
        cookie["encrypt"]["key"] = options_.keyText;
    }
    std::string text = nmr::json::Compact(cookie);
    text.pop_back();  // the line feed
    if (!extraJson.empty()) text.insert(text.size() - 1, "," + extraJson);
    return Base64(text);
}

// Finds or creates the peer for a key. The cipher is set up from the cookie only on creation, and
// peers are not removed, so a client that registers again finds its cipher, vendor flag and wanted
// set as they were.
MediaServer::Peer& MediaServer::PeerFor(const std::string& key) {
    auto& slot = peers_[key];
    if (!slot) {
        slot = std::make_unique<Peer>();
        slot->key = key;
        auto cookie = nmr::json::Parse(key);
        if (cookie) {
            nmr::CookieCipher cipher = nmr::ReadCipher(*cookie);
            slot->cipher.Reset(cipher.type, cipher.key);
        }
    }
    return *slot;
}

// The handlers are static, so each new link carries the server in pUser, where OnClose and OnData
// look for it.
void MediaServer::OnConnect(HandleSocket* listening, HandleSocket** accepted, const char* addr) {
    auto* self = static_cast<MediaServer*>(listening->pUser);
    auto connection = std::make_unique<Connection>();
    connection->link.pClose = &OnClose;
    connection->link.pUser = self;
    connection->addr = addr != nullptr ? addr : "";
    std::lock_guard guard(self->lock_);
    *accepted = &connection->link;
    // std::move is only a cast here; the pointer is emptied inside emplace, after the key has been
    // read from it.
    self->connections_.emplace(&connection->link, std::move(connection));
    self->changed_.notify_all();
}

// Only the peer's pointers are cleared; the connection object stays in the map, so a handle
// collected by Drop remains valid after its link closes.
void MediaServer::OnClose(HandleSocket* client, int, const char*) {
    auto* self = static_cast<MediaServer*>(client->pUser);
    std::lock_guard guard(self->lock_);
    auto it = self->connections_.find(client);
    if (it == self->connections_.end()) return;
    Connection& c = *it->second;
    if (c.peer != nullptr) {
        // A newer link may have registered in this one's place, and its pointer must survive the
        // late close of the old one.
        if (c.peer->first == &c) c.peer->first = nullptr;
        if (c.peer->second == &c) c.peer->second = nullptr;
    }
    self->changed_.notify_all();
}

int MediaServer::OnData(void*, HandleSocket* client, const char* payload, int length, int ssrc,
                        long timestamp, char type, unsigned short sequence, const char*) {
    auto* self = static_cast<MediaServer*>(client->pUser);
    if (length < 0) return 1;
    auto* bytes = reinterpret_cast<const uint8_t*>(payload);
    std::lock_guard guard(self->lock_);
    auto it = self->connections_.find(client);
    if (it == self->connections_.end()) return 1;
    Connection& from = *it->second;
    if (ssrc == 0) {
        self->Control(from, bytes, static_cast<size_t>(length));
    } else if (from.peer != nullptr) {
        if (self->options_.recordMedia) {
            // The bytes are copied before forwarding, which works on copies of its own, so the
            // record keeps the sender's ciphertext.
            self->media_.push_back(
                {from.peer->key, static_cast<uint32_t>(ssrc), static_cast<uint8_t>(type), sequence,
                 static_cast<uint32_t>(timestamp), std::vector<uint8_t>(bytes, bytes + length)});
        }
        self->Forward(*from.peer, static_cast<uint32_t>(ssrc), static_cast<uint8_t>(type), sequence,
                      static_cast<uint32_t>(timestamp), bytes, static_cast<size_t>(length));
    }
    self->changed_.notify_all();
    return 1;  // nothing is kept
}

// Registration bodies are read as they come, since the cipher is known only from the cookie inside
// them. Later bodies are deciphered first, and one that fails to decipher is dropped without a
// record.
void MediaServer::Control(Connection& from, const uint8_t* data, size_t length) {
    nmr::MediaControlPacket packet;
    if (nmr::ParseMediaControl(std::span(data, length), packet) != 0) return;
    std::string body(packet.body().begin(), packet.body().end());
    uint32_t action = packet.action();
    if (action == nmr::kMcReg || action == nmr::kMcReg2) {
        std::string key = KeyOf(body);
        if (key.empty()) return;
        Peer& peer = PeerFor(key);
        from.peer = &peer;
        from.second = action == nmr::kMcReg2;
        (from.second ? peer.second : peer.first) = &from;
    } else if (from.peer != nullptr) {
        std::vector<uint8_t> clear(body.begin(), body.end());
        if (from.peer->cipher.Decode(clear.data(), clear.data(), clear.size()) <
            nmr::PayloadCipher::kNoCipher) {
            return;
        }
        body.assign(clear.begin(), clear.end());
    } else {
        return;  // nothing before registration
    }
    // Recorded before the switch, so actions that get no answer and bodies that are not JSON are
    // still counted.
    controls_.push_back({from.peer->key, action, body, from.second});
    Peer& peer = *from.peer;
    auto object = nmr::json::Parse(body);
    switch (action) {
        case nmr::kMcReg:
            if (options_.answerRegistration) Answer(from, nmr::kMcRegRsp, "{}");
            break;
        case nmr::kMcReg2:
            if (options_.answerRegistration) Answer(from, nmr::kMcReg2Rsp, "{}");
            break;
        case nmr::kMcMkavInfo:
            if (object) peer.vendor = nmr::json::AsInt((*object)["enable"]) == 1;
            Answer(from, nmr::kMcMkavInfoRsp, "{}");
            break;
        case nmr::kMcStartDownloadStream:
            if (object) {
                // Each request replaces the set: after {1, 2}, a request for {3} leaves only 3.
                peer.wanted.clear();
                for (const Json::Value& mid : (*object)["mids"]) {
                    peer.wanted.insert(nmr::json::AsUInt(mid));
                }
                Json::Value answer(Json::objectValue);
                answer["id"] = (*object)["id"];
                Answer(from, nmr::kMcStartDownloadStreamRsp, nmr::json::Compact(answer));
            }
            break;
        case nmr::kMcCheckDelay:
            if (object) Answer(from, nmr::kMcCheckDelayRsp, body);
            break;
        default:
            break;  // stream descriptions, key-frame requests, bandwidth: recorded only
    }
}

// Enciphers the body before it is wrapped in the packet. Registration answers are enciphered too,
// because Control sets the peer first. The packet goes out with ssrc 0, the same mark OnData uses
// for control, and takes its number from one counter shared by all links.
void MediaServer::Answer(Connection& to, uint32_t action, const std::string& body) {
    nmr::MediaControlPacket packet(action);
    std::vector<uint8_t> bytes(body.begin(), body.end());
    if (to.peer != nullptr) to.peer->cipher.Encode(bytes.data(), bytes.data(), bytes.size());
    if (packet.AddBody(bytes) != 0) return;
    auto wire = packet.wire();
    SendToClient(&listening_, &to.link, reinterpret_cast<const char*>(wire.data()),
                 static_cast<int>(wire.size()), 0, 0, 3, 0, static_cast<char>(255), sequence_++);
}

void MediaServer::Forward(Peer& from, uint32_t ssrc, uint8_t type, uint16_t sequence,
                          uint32_t timestamp, const uint8_t* data, size_t length) {
    for (auto& [key, peer] : peers_) {
        if (peer.get() == &from || !peer->wanted.contains(ssrc)) continue;
        // Audio always takes the first link; other media prefer the second and fall back to the
        // first when there is none.
        Connection* to = IsAudio(type) || peer->second == nullptr ? peer->first : peer->second;
        if (to == nullptr) continue;
        // A fresh copy for each receiver, as each may have a different cipher.
        std::vector<uint8_t> unit(data, data + length);
        // From the sender's cipher to the receiver's, over the ranges both use.
        size_t offset = IsAudio(type) ? 0 : (from.vendor ? 4 : 0);
        // Audio is covered whole, other media for at most 512 bytes after the offset. With the
        // sender's vendor flag set, 1000 bytes give bytes 4 to 515, and 100 bytes give 96. The
        // inner min keeps the unsigned subtraction from wrapping for units shorter than the
        // offset.
        size_t span =
            IsAudio(type) ? length : std::min<size_t>(length - std::min(length, offset), 512);
        if (offset <= length) {
            from.cipher.Decode(unit.data() + offset, unit.data() + offset, span);
            peer->cipher.Encode(unit.data() + offset, unit.data() + offset, span);
        }
        SendToClient(&listening_, &to->link, reinterpret_cast<const char*>(unit.data()),
                     static_cast<int>(unit.size()), IsAudio(type) ? 0 : 1, static_cast<int>(ssrc),
                     3, timestamp, static_cast<char>(type), sequence);
    }
}

// peers_ is keyed by cookie JSON, so the name is looked up in each key. The first match in key
// order decides, even when its first link is gone.
bool MediaServer::SendAction(const std::string& peer, uint32_t action, const std::string& body) {
    std::lock_guard guard(lock_);
    for (auto& [key, p] : peers_) {
        if (nmr::json::Parse(key).value_or(Json::Value())["client"].asString() != peer) continue;
        if (p->first == nullptr) return false;
        Answer(*p->first, action, body);
        return true;
    }
    return false;
}

// The links are collected under the lock but closed after its release: OnClose takes the same
// lock, which is not recursive, so a close that called it on this thread would deadlock.
void MediaServer::Drop(const std::string& peer) {
    std::vector<HandleSocket*> links;
    {
        std::lock_guard guard(lock_);
        for (auto& [key, p] : peers_) {
            if (nmr::json::Parse(key).value_or(Json::Value())["client"].asString() != peer)
                continue;
            if (p->first != nullptr) links.push_back(&p->first->link);
            if (p->second != nullptr) links.push_back(&p->second->link);
        }
    }
    for (HandleSocket* link : links)
        CloseServer(&listening_, link);
}

std::vector<ServerControl> MediaServer::Controls() {
    std::lock_guard guard(lock_);
    return controls_;
}

std::vector<ServerMedia> MediaServer::Media() {
    std::lock_guard guard(lock_);
    return media_;
}

// The condition runs without lock_, because conditions such as WaitControl's take it themselves. A
// change can thus slip in between the check and the wait; the 5 ms limit on each wait bounds that
// delay. The condition is tested at least once, even with a zero limit.
bool MediaServer::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::unique_lock lock(lock_);
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

size_t MediaServer::CountControls(const std::string& peer, uint32_t action) {
    size_t n = 0;
    for (const ServerControl& c : Controls()) {
        auto key = nmr::json::Parse(c.peer);
        n += c.action == action && key && (*key)["client"].asString() == peer;
    }
    return n;
}

// Counts from the server's start, not from this call, so waiting for a second registration after a
// Drop needs a count of 2.
bool MediaServer::WaitControl(const std::string& peer, uint32_t action, size_t count) {
    return WaitFor([&] { return CountControls(peer, action) >= count; });
}

// The two waits follow one another, each with its own default limit. It tells that both links have
// registered at some time, not that they are still open.
bool MediaServer::Registered(const std::string& peer) {
    return WaitControl(peer, nmr::kMcReg) && WaitControl(peer, nmr::kMcReg2);
}

}  // namespace quentava::test
