// TGUIMessageData: a message-box request shared between threads.

#include "common/TGUIMessageData.h"

// Keeps one message text and its display time behind a single mutex, so different threads can set
// and read them; getText hands back a copy made under the lock.
void TGUIMessageData::setText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mMutex);
    mMessageText = text;
}

std::string TGUIMessageData::getText() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMessageText;
}

void TGUIMessageData::setShowForMs(uint32_t ms) {
    std::lock_guard<std::mutex> lock(mMutex);
    mShowForMs = ms;
}

uint32_t TGUIMessageData::getShowForMs() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mShowForMs;
}
