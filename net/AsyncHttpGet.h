#pragma once
// One background HTTP GET whose result is delivered on the message thread.
//
// The thread starts at construction. The callback gets (ok, body): ok is true
// when the server answered at all (any HTTP status), with the whole reply as
// text. Destroying the object cancels the request and waits at most 4 s for
// the thread; a request cancelled that way never calls back.

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>

namespace corvane
{
class AsyncHttpGet : public juce::Thread
{
public:
    using Callback = std::function<void (bool ok, juce::String body)>;

    AsyncHttpGet (juce::URL url, int timeoutMs, Callback callback);
    ~AsyncHttpGet() override;

    void run() override;

private:
    const juce::URL url;
    const int timeoutMs;
    const Callback callback;
    juce::CriticalSection streamLock;
    juce::WebInputStream* openStream = nullptr; // guarded by streamLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AsyncHttpGet)
};
} // namespace corvane
