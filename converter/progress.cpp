// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/progress.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/escape.hpp"
#include "platform/console.hpp"

namespace converter {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto k_quiet_start = std::chrono::seconds(1);
// KPAL_PROGRESS_DELAY_MS=N sets the quiet start instead; 0 shows the line at
// once and redraws it at every change, so that a test sees each stage.
constexpr const char* k_delay_variable = "KPAL_PROGRESS_DELAY_MS";
constexpr auto k_redraw = std::chrono::milliseconds(200);
constexpr std::size_t k_width = 79;  // columns of the narrowest terminal, less one

// A file name as the line shows it: control characters as '?', and the end
// of a long name rather than its start.
std::string shown_name(const std::string& name, std::size_t room) {
    // Escaped as in every message (control characters, C1 ones too, and
    // bytes that are no UTF-8), then cut at the start of a character.
    std::string out = base::escape_name(name);
    if (out.size() > room && room > 3) {
        std::size_t cut = out.size() - (room - 3);
        while (cut < out.size() && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) ++cut;
        out = "..." + out.substr(cut);
    }
    return out;
}

// The quiet start: the variable's milliseconds when it holds a number.
std::chrono::milliseconds quiet_start() {
    const char* text = std::getenv(k_delay_variable);
    int ms = 0;
    if (text) {
        const char* end = text + std::strlen(text);
        const auto [stop, error] = std::from_chars(text, end, ms);
        if (error == std::errc{} && stop == end && ms >= 0) return std::chrono::milliseconds(ms);
    }
    return k_quiet_start;
}

}  // namespace

struct ProgressLine::State {
    std::size_t total = 0;
    std::chrono::milliseconds quiet{k_quiet_start};
    bool at_every_change = false;  // no quiet start: drawn by each change itself
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::size_t done = 0;
    std::string file;
    const char* what = "";
    std::size_t drawn = 0;  // characters of the line on the terminal now
    bool changed = false;
    std::thread drawer;

    void draw_locked() {
        std::string text =
            "converter: " + std::to_string(done) + " of " + std::to_string(total) + " done";
        const std::string tail = std::string(file.empty() ? "" : ": ") + what;
        if (*what && text.size() + 2 + tail.size() + 8 < k_width) {
            text += "; " + shown_name(file, k_width - text.size() - 2 - tail.size()) + tail;
        }
        text.resize(std::min(text.size(), k_width));
        const std::size_t pad = drawn > text.size() ? drawn - text.size() : 0;
        std::string shown = "\r";
        shown.append(text).append(pad, ' ').push_back('\r');
        platform::write_error_line(shown);
        drawn = text.size();
        changed = false;
    }
    void clear_locked() {
        if (drawn == 0) return;
        std::string blank(drawn + 2, ' ');
        blank.front() = blank.back() = '\r';
        platform::write_error_line(blank);
        drawn = 0;
    }
    void run() {
        const auto start = Clock::now();
        std::unique_lock<std::mutex> lock(mutex);
        if (wake.wait_until(lock, start + quiet, [&] { return stopping; })) return;
        while (!stopping) {
            if (changed || drawn == 0) draw_locked();
            wake.wait_for(lock, k_redraw, [&] { return stopping; });
        }
    }
};

namespace {
std::atomic<ProgressLine::State*> g_active{nullptr};
}  // namespace

ProgressLine::ProgressLine(std::size_t total) : state_(new State) { state_->total = total; }

std::unique_ptr<ProgressLine> ProgressLine::start(std::size_t total) {
    if (!platform::error_is_terminal()) return nullptr;
    std::unique_ptr<ProgressLine> line(new ProgressLine(total));
    line->state_->quiet = quiet_start();
    if (line->state_->quiet.count() == 0) {
        line->state_->at_every_change = true;
        line->state_->draw_locked();  // nothing else runs yet
        g_active.store(line->state_.get());
        return line;
    }
    try {
        line->state_->drawer = std::thread([s = line->state_.get()] { s->run(); });
    } catch (const std::system_error&) {
        return nullptr;  // no thread, no line: the run goes on without it
    }
    g_active.store(line->state_.get());
    return line;
}

ProgressLine::~ProgressLine() {
    g_active.store(nullptr);
    {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        // Set under the mutex together with the clearing: the drawer sees it before it could draw
        // again, so the line stays gone.
        state_->stopping = true;
        state_->clear_locked();
    }
    state_->wake.notify_all();
    // After a failed thread start there is nothing to join, and join would throw.
    if (state_->drawer.joinable()) state_->drawer.join();
}

void ProgressLine::stage(const std::string& file, const char* what) {
    State* s = g_active.load();
    if (!s) return;
    const std::lock_guard<std::mutex> lock(s->mutex);
    s->file = file;
    s->what = what;
    s->changed = true;
    if (s->at_every_change) s->draw_locked();
}

void ProgressLine::file_done() {
    State* s = g_active.load();
    if (!s) return;
    const std::lock_guard<std::mutex> lock(s->mutex);
    ++s->done;
    s->changed = true;
    if (s->at_every_change) s->draw_locked();
}

void ProgressLine::say(std::string_view line) {
    State* s = g_active.load();
    if (!s) {
        platform::write_error_line(line);
        return;
    }
    const std::lock_guard<std::mutex> lock(s->mutex);
    s->clear_locked();
    platform::write_error_line(line);
    if (s->at_every_change) s->draw_locked();
}

}  // namespace converter
