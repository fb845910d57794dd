// The work items of a session's two queues. The callback queue's items run on the session thread
// and may call the application; the control queue's items run on the manager thread under the
// registry lock and send media-control packets.
#pragma once

#include <json/value.h>

#include <string>
#include <utility>

#include "relaycast/NorviMediaRtp/session.h"
#include "relaycast/NorviMediaRtp/session_internal.h"

namespace relaycast::nmr {

// Callback queue.

class OrrinMediaSession::CMsg_OnBegin final : public CMsgBase {
  public:
    using CMsgBase::CMsgBase;
    // Name gives a string literal, so the pointer stays valid even after the item has been
    // released.
    const char* Name() const override { return "CMsg_OnBegin"; }
    void Run() override { session_->Emit(NMR_Event_Begin, ""); }
};

// The token and the cookie travel by value: time passes between queueing and running, so the item
// must not depend on the poster's own objects.
class OrrinMediaSession::CMsg_OnResetCookie final : public CMsgBase {
  public:
    CMsg_OnResetCookie(OrrinMediaSession* session, std::string token, Json::Value cookie)
        : CMsgBase(session), token_(std::move(token)), cookie_(std::move(cookie)) {}
    const char* Name() const override { return "CMsg_OnResetCookie"; }
    void Run() override { session_->ResetCookie(token_, cookie_); }

  private:
    std::string token_;
    Json::Value cookie_;
};

class OrrinMediaSession::CMsg_OnConnect final : public CMsgBase {
  public:
    CMsg_OnConnect(OrrinMediaSession* session, HandleSocket* link, std::string addr)
        : CMsgBase(session), link_(link), addr_(std::move(addr)) {}
    const char* Name() const override { return "CMsg_OnConnect"; }
    void Run() override { session_->OnConnect(link_, addr_); }

  private:
    // A bare pointer that the item neither owns nor reads; it is only handed on to OnConnect. The
    // address is the item's own copy and outlasts the caller's string.
    HandleSocket* link_;
    std::string addr_;
};

// Holds a received unit; releasing the item returns the unit (and the link packet it points into)
// to the pool.
class OrrinMediaSession::CMsg_OnData final : public CMsgBase {
  public:
    // Takes ownership of frame, so the caller must not release it afterwards. It must not be null,
    // since Run dereferences it without a test.
    CMsg_OnData(OrrinMediaSession* session, IMediaFrame* frame)
        : CMsgBase(session), frame_(frame) {}
    const char* Name() const override { return "CMsg_OnData"; }
    void Run() override { session_->OnData(*frame_); }
    // Ends in delete this: the item must come from new, and nothing may touch it after this call.
    // Run only lends the frame to OnData, so an item dropped without running gives its frame back
    // here as well.
    void Release() override {
        frame_.reset();
        delete this;
    }

  private:
    FramePtr frame_;
};

// Like the connect item, it hands on a link pointer that it does not own. messageId passes through
// unread; only OnClose interprets it.
class OrrinMediaSession::CMsg_OnClose final : public CMsgBase {
  public:
    CMsg_OnClose(OrrinMediaSession* session, HandleSocket* link, int messageId, std::string addr)
        : CMsgBase(session), link_(link), messageId_(messageId), addr_(std::move(addr)) {}
    const char* Name() const override { return "CMsg_OnClose"; }
    void Run() override { session_->OnClose(link_, messageId_, addr_); }

  private:
    HandleSocket* link_;
    int messageId_;
    std::string addr_;
};

// The event is a timer's: the id goes to OnTimer, so timer work takes its turn with the other
// items of the callback queue.
class OrrinMediaSession::CMsg_OnEvent final : public CMsgBase {
  public:
    CMsg_OnEvent(OrrinMediaSession* session, uint32_t id) : CMsgBase(session), id_(id) {}
    const char* Name() const override { return "CMsg_OnEvent"; }
    void Run() override { session_->OnTimer(id_); }

  private:
    uint32_t id_;
};

class OrrinMediaSession::CMsg_BandWidthCB final : public CMsgBase {
  public:
    CMsg_BandWidthCB(OrrinMediaSession* session, std::string text)
        : CMsgBase(session), text_(std::move(text)) {}
    const char* Name() const override { return "CMsg_BandWidthCB"; }
    void Run() override {
        NMR_LOG(Level::kDebug, "BandWidthCB handle[%d] %s", session_->handle_, text_.c_str());
        session_->Emit(NMR_Event_NetBandwidth, text_);
    }

  private:
    std::string text_;
};

class OrrinMediaSession::CMsg_CleanSendCache final : public CMsgBase {
  public:
    using CMsgBase::CMsgBase;
    const char* Name() const override { return "CMsg_CleanSendCache"; }
    void Run() override {
        // One guard covers the invalid_ test, the slot lookup and the call, because first is a
        // bare pointer that must still be good when it is used. A session that is invalid or has
        // no active slot is left alone.
        ZpMutexGuard guard(session_->state_);
        EndpointSlot* first = session_->ActiveFirst();
        if (!session_->invalid_ && first != nullptr)
            session_->link_.CleanSendCache(nullptr, &first->link);
    }
};

// Control queue.

class OrrinMediaSession::CMsg_SendRegInfo final : public CMsgBase {
  public:
    using CMsgBase::CMsgBase;
    const char* Name() const override { return "CMsg_SendRegInfo"; }
    // The body is built when the item runs, so it describes the session at sending time, not at
    // queueing time. The temporary string lives until SendMC returns, which keeps the c_str
    // pointer valid for the call.
    void Run() override { session_->SendMC(kMcReg, session_->RegistrationBody().c_str()); }
};

class OrrinMediaSession::CMsg_SendReg2Info final : public CMsgBase {
  public:
    using CMsgBase::CMsgBase;
    const char* Name() const override { return "CMsg_SendReg2Info"; }
    void Run() override {
        std::string token;
        {
            // The token is copied in a scope of its own so that state_ is free again before
            // SendMC. The lock is not held by this item while sending, and a token replaced
            // meanwhile cannot invalidate the characters being sent.
            ZpMutexGuard guard(session_->state_);
            token = session_->token_;
        }
        session_->SendMC(kMcReg2, token.c_str());
    }
};

class OrrinMediaSession::CMsg_SendMKAVInfo final : public CMsgBase {
  public:
    using CMsgBase::CMsgBase;
    const char* Name() const override { return "CMsg_SendMKAVInfo"; }
    void Run() override { session_->SendMC(kMcMkavInfo, session_->mkavInfo_.c_str()); }
};

class OrrinMediaSession::CMsg_SendReceiveState final : public CMsgBase {
  public:
    using CMsgBase::CMsgBase;
    const char* Name() const override { return "CMsg_SendReceiveState"; }
    void Run() override {
        // Two of these items waiting together each send what ReceiveStateBody gives at their own
        // turn, not the state as it was when they were queued.
        session_->SendMC(kMcStartDownloadStream, session_->ReceiveStateBody().c_str());
    }
};

class OrrinMediaSession::CMsg_SendRequestIFrame final : public CMsgBase {
  public:
    CMsg_SendRequestIFrame(OrrinMediaSession* session, uint32_t ssrc)
        : CMsgBase(session), ssrc_(ssrc) {}
    const char* Name() const override { return "CMsg_SendRequestIFrame"; }
    // The ssrc is fixed at queueing, whereas fastIFrame_ is read at sending, so a change of that
    // setting also affects requests already waiting.
    void Run() override { session_->SendRequestIFrame(ssrc_, session_->fastIFrame_); }

  private:
    uint32_t ssrc_;
};

// The server answered the wanted set of the given id.
class OrrinMediaSession::CMsg_ReceiveState final : public CMsgBase {
  public:
    CMsg_ReceiveState(OrrinMediaSession* session, uint32_t id) : CMsgBase(session), id_(id) {}
    const char* Name() const override { return "CMsg_ReceiveState"; }
    void Run() override {
        // Only the answer to the current set counts. If receiveStateId_ is already 8 when the
        // answer to 7 runs, the item returns here and the timer stays on; otherwise a late answer
        // would switch it off while set 8 is still unanswered.
        if (id_ != session_->receiveStateId_) return;
        session_->timers_.Disable(NMR_Event_ReceiveState);
        NMR_LOG(Level::kDebug, "handle[%d] receive state %u answered", session_->handle_, id_);
    }

  private:
    uint32_t id_;
};

class OrrinMediaSession::CMsg_CheckDelay final : public CMsgBase {
  public:
    using CMsgBase::CMsgBase;
    const char* Name() const override { return "CMsg_CheckDelay"; }
    void Run() override {
        Json::Value v(Json::objectValue);
        // The clock is read here and not in the constructor, so the time the item spent in the
        // queue is not part of the stamp.
        v["send"] = Json::UInt64(session_->link_.Now());
        session_->SendMC(kMcCheckDelay, json::Compact(v).c_str());
    }
};

// Here the poster settles the body, and it goes out as it was at that moment, however long the
// item waits.
class OrrinMediaSession::CMsg_SendBandWidth final : public CMsgBase {
  public:
    CMsg_SendBandWidth(OrrinMediaSession* session, std::string body)
        : CMsgBase(session), body_(std::move(body)) {}
    const char* Name() const override { return "CMsg_SendBandWidth"; }
    void Run() override { session_->SendMC(kMcBandwidth, body_.c_str()); }

  private:
    std::string body_;
};

}  // namespace relaycast::nmr
