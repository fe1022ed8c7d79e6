// The audio path must neither allocate nor lock. This program replaces the C
// allocator, the global operator new and the pthread lock entry points with
// counting versions, so it runs on its own: the replacements would otherwise
// sit under every other test too.

#include "../ProcessorTestSupport.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <new>

// GCC announces its sanitizers with these macros, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define VORLITH_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define VORLITH_SANITIZED 1
 #endif
#endif

#if defined(VORLITH_SANITIZED)
 #define VORLITH_COUNTING 0 // the sanitizers own the allocator
#else
 #define VORLITH_COUNTING 1
#endif

namespace
{
// Only the thread under test counts; the framework's own threads may do
// what they like meanwhile.
thread_local bool tracking = false;
std::atomic<int> allocations { 0 };
std::atomic<int> locks { 0 };

inline void countAllocation()
{
    if (tracking)
        allocations.fetch_add(1);
}

inline void countLock()
{
    if (tracking)
        locks.fetch_add(1);
}

struct Tracking
{
    Tracking()
    {
        allocations = 0;
        locks = 0;
        tracking = true;
    }
    ~Tracking() { tracking = false; }
};
} // namespace

#if VORLITH_COUNTING
template <typename Fn>
static Fn next(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

extern "C"
{
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

// glibc lets a program interpose its allocator by defining these names.
void* malloc(std::size_t n)
{
    countAllocation();
    return __libc_malloc(n);
}

void* calloc(std::size_t n, std::size_t size)
{
    countAllocation();
    return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t n)
{
    countAllocation();
    return __libc_realloc(p, n);
}

void free(void* p)
{
    __libc_free(p);
}

void* aligned_alloc(std::size_t alignment, std::size_t n)
{
    countAllocation();
    return __libc_memalign(alignment, n);
}

void* memalign(std::size_t alignment, std::size_t n)
{
    countAllocation();
    return __libc_memalign(alignment, n);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t n)
{
    countAllocation();
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* m)
{
    static const auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    countLock();
    return real(m);
}

int pthread_mutex_trylock(pthread_mutex_t* m)
{
    static const auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
    countLock();
    return real(m);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l)
{
    static const auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    countLock();
    return real(l);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l)
{
    static const auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    countLock();
    return real(l);
}

int pthread_spin_lock(pthread_spinlock_t* l)
{
    static const auto real = next<int (*)(pthread_spinlock_t*)>("pthread_spin_lock");
    countLock();
    return real(l);
}
} // extern "C"

void* operator new(std::size_t n)
{
    countAllocation();
    if (void* p = __libc_malloc(n == 0 ? 1 : n))
        return p;
    std::abort();
}

void* operator new[](std::size_t n)
{
    return ::operator new(n);
}

void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    countAllocation();
    return __libc_malloc(n == 0 ? 1 : n);
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return ::operator new(n, std::nothrow);
}

void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }
#endif

namespace vorlith
{
namespace
{
using test::setPlain;

struct ProcessorRealtime : ::testing::Test
{
    void SetUp() override
    {
#if ! VORLITH_COUNTING
        GTEST_SKIP() << "allocation counting is off under the sanitizers";
#endif
    }
};

TEST_F(ProcessorRealtime, CountersSeeAllocationsAndLocks)
{
    std::mutex mutex;
    juce::CriticalSection section;
    int* leak = nullptr;
    {
        Tracking t;
        leak = new int(3);
        void* raw = std::malloc(16);
        std::free(raw);
        mutex.lock();
        mutex.unlock();
        const juce::ScopedLock sl(section);
    }
    delete leak;
    EXPECT_EQ(allocations.load(), 2);
    EXPECT_EQ(locks.load(), 2);
}

// Runs many blocks full of notes, controllers, on-screen keys and parameter
// changes, counting only inside processBlock and pushKeyboardNote.
void exerciseAudioPath(double sampleRate)
{
    test::ProcessorHarness h;
    auto& p = *h;
    p.prepareToPlay(sampleRate, 512);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::AudioBuffer<float> wide(4, 300);
    juce::MidiBuffer midi;
    juce::Random random(1234);

    int totalAllocations = 0;
    int totalLocks = 0;
    for (int block = 0; block < 300; ++block)
    {
        // Host side, not counted: the parameters move, with tuning, room and
        // equaliser changes that make the engine redo its designs.
        const char* id = test::parameterIDs[block % 25];
        auto& param = test::parameter(p, id);
        param.setValueNotifyingHost(random.nextFloat());
        if (block % 7 == 0)
            setPlain(p, "thaat", static_cast<float>(block % 12));
        if (block % 11 == 0)
            setPlain(p, "breath", static_cast<float>(block % 5));

        midi.clear();
        const int n = block % 5 == 4 ? 300 : 512;
        for (int e = 0; e < 8; ++e)
        {
            const int pos = random.nextInt(n + 20) - 10;
            const int note = 40 + random.nextInt(50);
            switch (random.nextInt(8))
            {
                case 0: midi.addEvent(juce::MidiMessage::noteOn(1 + random.nextInt(16), note, static_cast<juce::uint8>(1 + random.nextInt(127))), pos); break;
                case 1: midi.addEvent(juce::MidiMessage::noteOff(1, note), pos); break;
                case 2: midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, random.nextInt(128)), pos); break;
                case 3: midi.addEvent(juce::MidiMessage::controllerEvent(2, random.nextBool() ? 2 : 11, random.nextInt(128)), pos); break;
                case 4: midi.addEvent(juce::MidiMessage::channelPressureChange(1, random.nextInt(128)), pos); break;
                case 5: midi.addEvent(juce::MidiMessage::pitchWheel(1, random.nextInt(16384)), pos); break;
                case 6: midi.addEvent(juce::MidiMessage::controllerEvent(1, random.nextBool() ? 120 : 123, 0), pos); break;
                default:
                {
                    const juce::uint8 bad[] = { 0x90, 0xC4, 0xFF }; // top bits set in the data bytes
                    midi.addEvent(bad, 3, pos);
                    break;
                }
            }
        }

        // A system-exclusive message too long to be held inline in a
        // MidiMessage.
        const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0xF7 };
        midi.addEvent(sysex, static_cast<int>(sizeof(sysex)), n / 2);

        {
            Tracking t;
            for (int k = 0; k < 3; ++k)
                p.pushKeyboardNote(50 + random.nextInt(30), k == 2 ? 0.0f : 0.7f);
            if (n == 512)
                p.processBlock(buffer, midi);
            else
                p.processBlock(wide, midi);
            totalAllocations += allocations.load();
            totalLocks += locks.load();
        }
    }
    EXPECT_EQ(totalAllocations, 0) << sampleRate;
    EXPECT_EQ(totalLocks, 0) << sampleRate;

    // Reset may come on the audio thread too.
    {
        Tracking t;
        p.reset();
        p.processBlock(buffer, midi);
        EXPECT_EQ(allocations.load(), 0);
        EXPECT_EQ(locks.load(), 0);
    }
}

TEST_F(ProcessorRealtime, ProcessBlockNeitherAllocatesNorLocks)
{
    exerciseAudioPath(44100.0);
    exerciseAudioPath(96000.0);
}

TEST_F(ProcessorRealtime, SnapshotNeitherAllocatesNorLocks)
{
    test::ProcessorHarness h;
    EngineParams params;
    {
        Tracking t;
        h->snapshotParameters(params);
        EXPECT_EQ(allocations.load(), 0);
        EXPECT_EQ(locks.load(), 0);
    }
}

} // namespace
} // namespace vorlith
