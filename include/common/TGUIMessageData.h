#pragma once
// A message-box request that one thread writes and another shows.

#include <cstdint>
#include <mutex>
#include <string>

class TGUIMessageData {
public:
    explicit TGUIMessageData(bool bDeleteAfterUse) : bTemporary(bDeleteAfterUse) {}
    TGUIMessageData(const TGUIMessageData&) = delete;
    TGUIMessageData& operator=(const TGUIMessageData&) = delete;

    void setText(const std::string& text);
    std::string getText() const;
    void setShowForMs(uint32_t ms);
    uint32_t getShowForMs() const;
    // The shower deletes the record once shown; set at construction.
    bool deleteAfterShow() const { return bTemporary; }

private:
    mutable std::mutex mMutex;  // guards mMessageText, mShowForMs
    std::string mMessageText;
    uint32_t mShowForMs = 1000;
    const bool bTemporary;
};
