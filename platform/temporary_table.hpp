// SPDX-License-Identifier: GPL-3.0-or-later
// The table of temporary files that an interruption removes, shared by each
// system's interrupt handling (posix/interrupt.cpp, win32/interrupt.cpp). For
// the implementations only.
//
// A slot is claimed by one thread while it writes the path, then published;
// the handler takes published slots and removes their files. A path is only
// ever written in a claimed slot, so the handler never reads one half
// written; nothing here allocates or locks, so the handler may call take_all.
//
// The table also keeps the program's ending apart from the moments in which a
// file gets or loses a name (create, link, rename, unlink): those run between
// enter() and leave(), and the handler, once it has said the program is
// ending, waits until none is under way before it removes anything. A thread
// that would start one after that waits for the end instead, so no file is
// named after the handler looked, and no thread sees the handler's removals
// and reports them as a failure of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>

#include "platform/interrupt.hpp"

namespace platform {

template <class Char, std::size_t Room>
class TemporaryTable {
  public:
    static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free slots");

    // Copies the path (length units, no terminator) into a free slot; the
    // slot, or -1 when the table is full or the path too long.
    int add(const Char* path, std::size_t length) {
        if (length >= Room) return -1;
        for (int i = 0; i < k_max_temporaries; ++i) {
            int expected = k_free;
            if (!slots_[i].state.compare_exchange_strong(expected, k_claimed)) continue;
            std::memcpy(slots_[i].path, path, length * sizeof(Char));
            slots_[i].path[length] = Char{0};
            slots_[i].state.store(k_published);
            return i;
        }
        return -1;
    }

    void remove(int slot) {
        if (slot < 0 || slot >= k_max_temporaries) return;
        // A slot the handler has taken stays taken: the program is ending.
        int expected = k_published;
        slots_[slot].state.compare_exchange_strong(expected, k_free);
    }

    // Takes every published slot and calls remove_file with its path.
    template <class RemoveFile>
    void take_all(RemoveFile remove_file) {
        for (Slot& slot : slots_) {
            int expected = k_published;
            if (slot.state.compare_exchange_strong(expected, k_taken)) remove_file(slot.path);
        }
    }

    // Before a file gets or loses a name: false when the program is ending,
    // and the caller must then wait for its end instead. Every call that
    // answered true is followed by leave().
    bool enter() {
        busy_.fetch_add(1);
        if (!ending_.load()) return true;
        busy_.fetch_sub(1);
        return false;
    }
    void leave() { busy_.fetch_sub(1); }
    bool ending() const { return ending_.load(); }

    // For the handler: true for the first caller, which then ends the
    // program; every later one must wait for that.
    bool begin_ending() { return !ending_.exchange(true); }
    // For the handler, after begin_ending: true once no thread is between
    // enter() and leave(); the handler sleeps a little between two asks.
    bool quiet() const { return busy_.load() == 0; }

  private:
    enum SlotState : int { k_free, k_claimed, k_published, k_taken };
    struct Slot {
        std::atomic<int> state{k_free};
        Char path[Room] = {};
    };
    Slot slots_[k_max_temporaries];
    std::atomic<int> busy_{0};
    std::atomic<bool> ending_{false};
};

}  // namespace platform
