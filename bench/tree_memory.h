/*
 * Adds up the resident memory of the calling process and its descendants from /proc, and keeps the
 * largest sum seen while a callable runs. The callable runs on the calling thread while a second
 * thread calls tree_rss() over and over. Two atomics carry the stop signal and the peak between
 * the two threads.
 */
#pragma once
// Peak memory of a whole process tree (Linux): the summed resident sizes of this
// process and all its descendants (the Java helpers), sampled while a body runs.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

inline long tree_rss() {
    std::map<int, std::vector<int>> children;
    std::map<int, long> rss;
    const long page = sysconf(_SC_PAGESIZE);
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        // A process can exit between the directory listing and this read; it is then left out.
        if (!std::getline(stat, line)) continue;
        // The command name stands in parentheses and may itself hold spaces or ')', so parsing
        // starts after the last ')'.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid);
        std::ifstream statm(e.path() / "statm");
        long size = 0, resident = 0;
        statm >> size >> resident;
        const int pid = std::stoi(name);
        children[ppid].push_back(pid);
        rss[pid] = resident * page;
    }
    long total = 0;
    std::vector<int> todo{int(getpid())};
    while (!todo.empty()) {
        const int pid = todo.back();
        todo.pop_back();
        total += rss[pid];
        for (int c : children[pid]) todo.push_back(c);
    }
    return total;
}

// The largest tree_rss() seen every 50 ms while `body` runs.
template <class Body>
long peak_tree_rss(Body&& body) {
    std::atomic<bool> done = false;
    std::atomic<long> peak = 0;
    std::thread sampler([&] {
        while (!done) {
            // A peak shorter than the gap between two samples can go unseen.
            const long now = tree_rss();
            if (now > peak) peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    try {
        body();
    } catch (...) {
        // The thread is joined before the exception leaves, since destroying a joinable
        // std::thread terminates the program.
        done = true;
        sampler.join();
        throw;
    }
    done = true;
    sampler.join();
    return peak;
}

}  // namespace bench
