// Lock annotations for clang's thread-safety analysis (-Wthread-safety): which classes
// are locks, which scopes hold them and which members a lock guards. Under other
// compilers they are empty. The test script builds this library with clang and the
// analysis' findings as errors.
#pragma once

#if defined(__clang__)
#define KS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KS_THREAD_ANNOTATION(x)
#endif

#define KS_CAPABILITY(name) KS_THREAD_ANNOTATION(capability(name))
#define KS_SCOPED_CAPABILITY KS_THREAD_ANNOTATION(scoped_lockable)
#define KS_GUARDED_BY(lock) KS_THREAD_ANNOTATION(guarded_by(lock))
#define KS_REQUIRES(...) KS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KS_ACQUIRE(...) KS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KS_RELEASE(...) KS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KS_TRY_ACQUIRE(...) KS_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define KS_RETURN_CAPABILITY(lock) KS_THREAD_ANNOTATION(lock_returned(lock))
// For the lock implementations themselves, whose bodies the analysis cannot follow.
#define KS_NO_THREAD_SAFETY_ANALYSIS KS_THREAD_ANNOTATION(no_thread_safety_analysis)
