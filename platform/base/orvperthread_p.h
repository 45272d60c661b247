// OrvPerThread<T>: one T per thread, made on first use, reached through a
// plain per-thread pointer.
//
// A thread_local object with a destructor is found through a call in a
// shared library on every use; a plain pointer is one instruction away. The
// object itself lives in an owner beside the pointer, which only makes it and
// frees it when the thread ends. From a destructor run after that (at the
// thread's end), get() gives null and the caller does without.
#pragma once

// Per-thread pointers without the call that finds a thread's storage in a
// shared library.
#if defined(__GNUC__) && defined(__x86_64__)
#define ORV_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define ORV_FAST_TLS
#endif

template<typename T>
class OrvPerThread
{
public:
    static T *get()
    {
        if (T *value = s_value)
            return value;
        if (s_gone)
            return nullptr;
        thread_local Owner owner;
        return &owner.value;
    }

private:
    struct Owner
    {
        T value;
        Owner() { s_value = &value; }
        // Before the value goes: nothing reaches it while it is destroyed.
        ~Owner()
        {
            s_value = nullptr;
            s_gone = true;
        }
    };
    static inline thread_local T *s_value ORV_FAST_TLS = nullptr;
    static inline thread_local bool s_gone ORV_FAST_TLS = false;
};
