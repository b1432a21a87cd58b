/* A wall clock a test can set, for one process: loaded with LD_PRELOAD, it
 * moves what the process reads of the wall clock (clock_gettime on
 * CLOCK_REALTIME, gettimeofday, time) by an offset the test changes while the
 * process runs, and makes every wait whose deadline is an absolute
 * wall-clock time follow the moved clock, as the kernel does when the
 * system clock is set: a deadline the moved clock has passed ends the wait,
 * one it has not yet reached holds it (re-checked every few milliseconds,
 * so a later change of the offset counts). The machine's clock is never
 * touched.
 *
 * VELK_WALLCLOCK_FILE names a file whose first 8 bytes are the offset in
 * nanoseconds (a signed 64-bit number in the machine's order), read at every
 * call; without it the library changes nothing. VELK_WALLCLOCK_TRACE names a
 * file that gets one line per kind of wall-clock wait and the object that
 * called it ("sem_timedwait libSDL2-2.0.so.0"), once each.
 *
 * Waits that follow the moved clock: pthread_cond_timedwait on a condition
 * of CLOCK_REALTIME, pthread_cond_clockwait, sem_clockwait and
 * pthread_mutex_clocklock with CLOCK_REALTIME, sem_timedwait,
 * pthread_mutex_timedlock, clock_nanosleep with TIMER_ABSTIME on
 * CLOCK_REALTIME. Relative sleeps and timeouts (nanosleep, poll, select)
 * and monotonic deadlines are left alone: the kernel measures them on the
 * monotonic clock. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#define SLICE_NS 5000000LL /* how long a real wait lasts before the moved clock is read again */
#define NS 1000000000LL

/* ---- the offset ---- */

static const volatile int64_t* gOffset; /* the mapped file, or null */
static int gSetUp;                      /* 0 not yet, 1 being set up, 2 done */

static void SetUp(void) {
    int expected = 0;
    if (!__atomic_compare_exchange_n(&gSetUp, &expected, 1, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        while (__atomic_load_n(&gSetUp, __ATOMIC_ACQUIRE) != 2) sched_yield();
        return;
    }
    const char* path = getenv("VELK_WALLCLOCK_FILE");
    if (path && *path) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            void* at = mmap(NULL, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
            if (at != MAP_FAILED) __atomic_store_n(&gOffset, (const volatile int64_t*)at, __ATOMIC_RELEASE);
            close(fd);
        }
    }
    __atomic_store_n(&gSetUp, 2, __ATOMIC_RELEASE);
}

static int64_t OffsetNs(void) {
    if (__atomic_load_n(&gSetUp, __ATOMIC_ACQUIRE) != 2) SetUp();
    const volatile int64_t* offset = __atomic_load_n(&gOffset, __ATOMIC_ACQUIRE);
    return offset ? __atomic_load_n(offset, __ATOMIC_RELAXED) : 0;
}

/* The marker a process asks for to know that the library is loaded. */
int velk_wallclock_shift_loaded(void) { return 1; }

/* ---- the real functions ---- */

/* The next definition after this library: a sanitizer's interceptor when
 * there is one (it must see every wait), else the C library's default. */
#define REAL(type, name)                           \
    static type real = NULL;                       \
    if (!__atomic_load_n(&real, __ATOMIC_ACQUIRE)) \
    __atomic_store_n(&real, (type)dlsym(RTLD_NEXT, name), __ATOMIC_RELEASE)

typedef int (*ClockGettime)(clockid_t, struct timespec*);

/* The machine's own reading of clock (the real function where it can be
 * found, else the system call). */
static int MachineClock(clockid_t clock, struct timespec* now) {
    REAL(ClockGettime, "clock_gettime");
    return real ? real(clock, now) : (int)syscall(SYS_clock_gettime, clock, now);
}

static int64_t ToNs(const struct timespec* t) { return (int64_t)t->tv_sec * NS + t->tv_nsec; }

static struct timespec FromNs(int64_t ns) {
    struct timespec t = {(time_t)(ns / NS), (long)(ns % NS)};
    if (t.tv_nsec < 0) {
        t.tv_nsec += NS;
        --t.tv_sec;
    }
    return t;
}

static int64_t MachineRealtimeNs(void) {
    struct timespec now;
    MachineClock(CLOCK_REALTIME, &now);
    return ToNs(&now);
}

/* ---- reading the wall clock ---- */

int clock_gettime(clockid_t clock, struct timespec* now) {
    const int result = MachineClock(clock, now);
    if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
        const int64_t offset = OffsetNs();
        if (offset) *now = FromNs(ToNs(now) + offset);
    }
    return result;
}

int gettimeofday(struct timeval* restrict now, void* restrict zone) {
    (void)zone;
    struct timespec t;
    if (clock_gettime(CLOCK_REALTIME, &t) != 0) return -1;
    now->tv_sec = t.tv_sec;
    now->tv_usec = t.tv_nsec / 1000;
    return 0;
}

time_t time(time_t* out) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    if (out) *out = t.tv_sec;
    return t.tv_sec;
}

/* ---- the trace ---- */

static void Trace(const char* what, const void* caller) {
    static const char* seen[64];
    static int count;
    const char* path = getenv("VELK_WALLCLOCK_TRACE");
    if (!path || !*path) return;
    Dl_info info;
    const char* object = dladdr(caller, &info) && info.dli_fname ? info.dli_fname : "?";
    const char* base = strrchr(object, '/');
    object = base ? base + 1 : object;
    char line[512];
    snprintf(line, sizeof line, "%s %s\n", what, object);
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&lock);
    int known = 0;
    for (int i = 0; i < count && !known; ++i) known = strcmp(seen[i], line) == 0;
    if (!known && count < 64) {
        seen[count++] = strdup(line);
        const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (write(fd, line, strlen(line)) < 0) {
            }
            close(fd);
        }
    }
    pthread_mutex_unlock(&lock);
}

/* ---- waits with a wall-clock deadline ---- */

/* Waits in slices of the machine's own wall clock until the moved clock
 * reaches deadline: slice(arg, the slice's end on the machine's wall clock)
 * returns ETIMEDOUT when its slice ended, anything else ends the wait. */
static int WaitForMovedClock(const struct timespec* deadline, int (*slice)(void*, const struct timespec*), void* arg) {
    const int64_t until = ToNs(deadline);
    for (;;) {
        const int64_t machine = MachineRealtimeNs();
        const int64_t left = until - (machine + OffsetNs());
        if (left <= 0) return ETIMEDOUT;
        const struct timespec end = FromNs(machine + (left < SLICE_NS ? left : SLICE_NS));
        const int result = slice(arg, &end);
        if (result != ETIMEDOUT) return result;
    }
}

typedef int (*CondTimedwait)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
typedef int (*CondClockwait)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
typedef int (*SemTimedwait)(sem_t*, const struct timespec*);
typedef int (*SemClockwait)(sem_t*, clockid_t, const struct timespec*);
typedef int (*MutexTimedlock)(pthread_mutex_t*, const struct timespec*);
typedef int (*MutexClocklock)(pthread_mutex_t*, clockid_t, const struct timespec*);
typedef int (*ClockNanosleep)(clockid_t, int, const struct timespec*, struct timespec*);

struct CondWait {
    pthread_cond_t* cond;
    pthread_mutex_t* mutex;
};

static int CondSlice(void* arg, const struct timespec* end) {
    REAL(CondTimedwait, "pthread_cond_timedwait");
    struct CondWait* w = arg;
    return real(w->cond, w->mutex, end);
}

/* glibc keeps a condition's clock in bit 1 of __wrefs (1: CLOCK_MONOTONIC). */
static int ConditionIsMonotonic(const pthread_cond_t* cond) {
    return (__atomic_load_n(&cond->__data.__wrefs, __ATOMIC_RELAXED) & 2) != 0;
}

int pthread_cond_timedwait(pthread_cond_t* restrict cond, pthread_mutex_t* restrict mutex,
                           const struct timespec* restrict deadline) {
    if (ConditionIsMonotonic(cond)) {
        REAL(CondTimedwait, "pthread_cond_timedwait");
        return real(cond, mutex, deadline);
    }
    Trace("pthread_cond_timedwait", __builtin_return_address(0));
    struct CondWait w = {cond, mutex};
    return WaitForMovedClock(deadline, CondSlice, &w);
}

int pthread_cond_clockwait(pthread_cond_t* restrict cond, pthread_mutex_t* restrict mutex, clockid_t clock,
                           const struct timespec* restrict deadline) {
    if (clock != CLOCK_REALTIME) {
        REAL(CondClockwait, "pthread_cond_clockwait");
        return real(cond, mutex, clock, deadline);
    }
    Trace("pthread_cond_clockwait(CLOCK_REALTIME)", __builtin_return_address(0));
    struct CondWait w = {cond, mutex};
    return WaitForMovedClock(deadline, CondSlice, &w);
}

/* A semaphore's slice gives errno's code back as its result. */
static int SemSlice(void* arg, const struct timespec* end) {
    REAL(SemTimedwait, "sem_timedwait");
    return real((sem_t*)arg, end) == 0 ? 0 : errno;
}

static int SemResult(int result) {
    if (result == 0) return 0;
    errno = result;
    return -1;
}

int sem_timedwait(sem_t* restrict sem, const struct timespec* restrict deadline) {
    Trace("sem_timedwait", __builtin_return_address(0));
    return SemResult(WaitForMovedClock(deadline, SemSlice, sem));
}

int sem_clockwait(sem_t* restrict sem, clockid_t clock, const struct timespec* restrict deadline) {
    if (clock != CLOCK_REALTIME) {
        REAL(SemClockwait, "sem_clockwait");
        return real(sem, clock, deadline);
    }
    Trace("sem_clockwait(CLOCK_REALTIME)", __builtin_return_address(0));
    return SemResult(WaitForMovedClock(deadline, SemSlice, sem));
}

static int MutexSlice(void* arg, const struct timespec* end) {
    REAL(MutexTimedlock, "pthread_mutex_timedlock");
    return real((pthread_mutex_t*)arg, end);
}

int pthread_mutex_timedlock(pthread_mutex_t* restrict mutex, const struct timespec* restrict deadline) {
    Trace("pthread_mutex_timedlock", __builtin_return_address(0));
    return WaitForMovedClock(deadline, MutexSlice, mutex);
}

int pthread_mutex_clocklock(pthread_mutex_t* restrict mutex, clockid_t clock,
                            const struct timespec* restrict deadline) {
    if (clock != CLOCK_REALTIME) {
        REAL(MutexClocklock, "pthread_mutex_clocklock");
        return real(mutex, clock, deadline);
    }
    Trace("pthread_mutex_clocklock(CLOCK_REALTIME)", __builtin_return_address(0));
    return WaitForMovedClock(deadline, MutexSlice, mutex);
}

static int SleepSlice(void* arg, const struct timespec* end) {
    (void)arg;
    REAL(ClockNanosleep, "clock_nanosleep");
    const int result = real(CLOCK_REALTIME, TIMER_ABSTIME, end, NULL);
    return result == 0 ? ETIMEDOUT : result;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remain) {
    if (clock != CLOCK_REALTIME || !(flags & TIMER_ABSTIME)) {
        REAL(ClockNanosleep, "clock_nanosleep");
        return real(clock, flags, request, remain);
    }
    Trace("clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME)", __builtin_return_address(0));
    const int result = WaitForMovedClock(request, SleepSlice, NULL);
    return result == ETIMEDOUT ? 0 : result;
}
