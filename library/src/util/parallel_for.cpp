// The library's kept threads, and the processors the process may use.
#include "util/parallel_for.h"

#include <sched.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quelbo {
namespace util {

namespace {

// The items of one call, taken in turn by the calling thread and by the
// kept threads that join it.
struct Job
{
    size_t count;
    void (*item)(void*, size_t);
    void* context;
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false};
    // Under the pool's lock:
    size_t seats = 0;   // kept threads that may still join
    size_t helping = 0; // kept threads running its items
    std::exception_ptr failure;
};

// Kept threads waiting for jobs. The pool of a parent process is left as it
// was in a child after fork (its threads are not there, its lock may be
// held): the child makes a new one, the old stays reachable through it.
struct Pool
{
    std::mutex lock;
    std::condition_variable posted; // a job has seats
    std::condition_variable left;   // a kept thread left a job
    std::vector<Job*> jobs;         // jobs with seats, oldest first
    size_t started = 0;
    size_t idle = 0;
    Pool* parents = nullptr;
};

std::atomic<Pool*> g_pool{nullptr};

void runItems(Pool& pool, Job& job)
{
    while (!job.stopped.load(std::memory_order_relaxed)) {
        size_t const i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.count)
            return;
        try {
            job.item(job.context, i);
        } catch (...) {
            std::lock_guard<std::mutex> hold(pool.lock);
            if (!job.failure)
                job.failure = std::current_exception();
            job.stopped.store(true, std::memory_order_relaxed);
        }
    }
}

void serve(Pool* pool)
{
    std::unique_lock<std::mutex> hold(pool->lock);
    for (;;) {
        while (pool->jobs.empty()) {
            ++pool->idle;
            pool->posted.wait(hold);
            --pool->idle;
        }
        Job* job = pool->jobs.front();
        if (--job->seats == 0)
            pool->jobs.erase(pool->jobs.begin());
        ++job->helping;
        hold.unlock();
        runItems(*pool, *job);
        hold.lock();
        if (--job->helping == 0)
            pool->left.notify_all();
    }
}

// A kept thread; false when the system has no more. Signals sent to the
// process go to the threads that run its own code: a kept thread takes only
// those its own faults raise.
bool start(Pool* pool)
{
    sigset_t all, before;
    sigfillset(&all);
    for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL})
        sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    bool started = true;
    try {
        std::thread(serve, pool).detach();
    } catch (...) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

void beforeFork()
{
    g_pool.load()->lock.lock();
}

void afterForkInParent()
{
    g_pool.load()->lock.unlock();
}

void afterForkInChild()
{
    Pool* fresh = new Pool;
    fresh->parents = g_pool.load();
    g_pool.store(fresh);
}

Pool& pool()
{
    static Pool* const made = [] {
        Pool* first = new Pool;
        g_pool.store(first);
        pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
        return first;
    }();
    (void)made;
    return *g_pool.load();
}

} // namespace

void detail::runSpread(size_t count, size_t threads, void (*item)(void*, size_t), void* context)
{
    Pool& kept = pool();
    Job job;
    job.count = count;
    job.item = item;
    job.context = context;
    size_t const helpers = std::min({threads, count, machineThreads()}) - 1;
    {
        std::lock_guard<std::mutex> hold(kept.lock);
        while (kept.started < helpers && start(&kept))
            ++kept.started;
        job.seats = std::min(helpers, kept.started);
        if (job.seats > 0) {
            kept.jobs.push_back(&job);
            for (size_t i = 0; i < std::min(job.seats, kept.idle); ++i)
                kept.posted.notify_one();
        }
    }
    runItems(kept, job);
    {
        std::unique_lock<std::mutex> hold(kept.lock);
        auto posted = std::find(kept.jobs.begin(), kept.jobs.end(), &job);
        if (posted != kept.jobs.end())
            kept.jobs.erase(posted);
        kept.left.wait(hold, [&] { return job.helping == 0; });
    }
    if (job.failure)
        std::rethrow_exception(job.failure);
}

size_t machineThreads()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int const n = CPU_COUNT(&set);
        if (n > 0)
            return size_t(n);
    }
    unsigned const n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

} // namespace util
} // namespace quelbo
