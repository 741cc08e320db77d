/*
 * Runs one GET on a worker thread and posts (ok, body) to the message thread. The stream pointer
 * is shared under streamLock so that the destructor can cancel a blocked connect or read before it
 * joins the thread.
 */
#include "net/AsyncHttpGet.h"

namespace corvane
{
AsyncHttpGet::AsyncHttpGet (juce::URL u, int timeout, Callback cb)
    : juce::Thread ("Corvane HTTP"), url (std::move (u)), timeoutMs (timeout), callback (std::move (cb))
{
    startThread();
}

AsyncHttpGet::~AsyncHttpGet()
{
    signalThreadShouldExit();
    {
        const juce::ScopedLock sl (streamLock);
        if (openStream != nullptr)
            openStream->cancel();
    }
    stopThread (4000);
}

void AsyncHttpGet::run()
{
    bool ok = false;
    juce::String body;
    {
        juce::WebInputStream stream (url, false); // a plain GET
        stream.withConnectionTimeout (timeoutMs);
        {
            // Publishing the stream and then checking the exit flag under the same lock means a
            // destructor that ran before publication still leaves the stream cancelled.
            const juce::ScopedLock sl (streamLock);
            openStream = &stream;
            if (threadShouldExit())
                stream.cancel();
        }
        if (! threadShouldExit() && stream.connect (nullptr))
        {
            body = stream.readEntireStreamAsString();
            ok = ! threadShouldExit();
        }
        // Cleared before the stream leaves scope, so the destructor never cancels a destroyed
        // stream.
        const juce::ScopedLock sl (streamLock);
        openStream = nullptr;
    }

    if (threadShouldExit())
        return;
    // The callback and body are captured by value, so the posted call never touches this object.
    juce::MessageManager::callAsync ([cb = callback, ok, body] { cb (ok, body); });
}
} // namespace corvane
