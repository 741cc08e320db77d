#pragma once
// The worker protocol shared by the tool pages: a run gets one detached
// thread with its own copy of the job; everything it has to say goes to the
// message thread as posted updates that first look the page up through a
// weak reference, so an update that arrives after the page was destroyed is
// dropped without touching anything. Workers are never joined; when the
// application quits, stopAll() makes every worker's progress callback throw
// Stopped, so the engine unwinds at its next step without writing more.

#include <juce_gui_basics/juce_gui_basics.h>

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace worker
{
// Starts body on a new detached thread. False when the thread could not be
// started (body has then not run). Counts the thread in running() until body
// returns.
bool startDetached (std::function<void()> body);

// Detached workers whose body has not returned yet. Tests use it to wait for
// a run whose page is gone; shut-down uses it to know whether a worker could
// still be inside the engine.
int running();

// Thrown from a progress callback once stopAll() was called.
struct Stopped : std::exception
{
    const char* what() const noexcept override { return "stopped"; }
};

// Asks every running worker to stop at its next progress step.
void stopAll();

// Throws Stopped when stopAll() was called. Progress callbacks call it first.
void stopIfAsked();

// Waits up to `milliseconds` for every worker to return; true when none is left.
bool waitForAll (int milliseconds);

// Posts fn to the message thread; there it runs with the page only if the
// page still exists and is a Page. Safe to call from any thread.
template <typename Page, typename Fn>
void post (const juce::WeakReference<juce::Component>& page, Fn&& fn)
{
    juce::MessageManager::callAsync ([page, fn = std::forward<Fn> (fn)]() mutable {
        if (auto* p = dynamic_cast<Page*> (page.get()))
            fn (*p);
    });
}

// UTF-8 text from the engine as a juce::String.
inline juce::String fromUtf8 (const std::string& s)
{
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}
// The file-name part of a path (after its last separator).
inline std::string fileNameOf (const std::string& path)
{
   #if JUCE_WINDOWS
    const auto slash = path.find_last_of ("/\\");
   #else
    const auto slash = path.find_last_of ('/');
   #endif
    return slash == std::string::npos ? path : path.substr (slash + 1);
}
} // namespace worker
