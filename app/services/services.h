// The thin service families of the bridge: opening URLs, the HTTP request call (answered by a
// failure event, no request is made), the page upgrade, the SIP listener whose events no engine
// raises here, and the network object.
#pragma once

#include <string>

namespace quentava {

// The page sys_upgrade opens for modules other than the page itself.
std::string ProductDownloadPage();

class HttpManager {
  public:
    void OpenBrowser(const std::string& url);
    // Raises event.http.onResponse with code -1 from a worker.
    void HttpRequest(int id, const std::string& url);
    // Progress events, then a reload of the page or a failure event.
    void Upgrade(const std::string& url);
};

// Turns SIP engine callbacks into page events.
class SipManager {
  public:
    virtual ~SipManager() = default;
    virtual void onLogin(int error);
    virtual void onMessageNew(const std::string& text);
    virtual void onInvite(int error);
    virtual void onBye();
    virtual void onHeartBeat(int error, const std::string& time);
    virtual void onNetworkChange(int status);
};

class Network {};

}  // namespace quentava
