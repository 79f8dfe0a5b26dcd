// SPDX-License-Identifier: Apache-2.0
// Clang thread-safety annotations. They document which lock guards which
// data and let a clang build with -Wthread-safety check it; other compilers
// see nothing.
#ifndef ZOCALORIX_SYSUTILS_THREAD_ANNOTATIONS_H_
#define ZOCALORIX_SYSUTILS_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define ZC_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZC_THREAD_ANNOTATION(x)
#endif

#define ZC_CAPABILITY(x) ZC_THREAD_ANNOTATION(capability(x))
#define ZC_SCOPED_CAPABILITY ZC_THREAD_ANNOTATION(scoped_lockable)
#define ZC_GUARDED_BY(x) ZC_THREAD_ANNOTATION(guarded_by(x))
#define ZC_PT_GUARDED_BY(x) ZC_THREAD_ANNOTATION(pt_guarded_by(x))
#define ZC_REQUIRES(...) ZC_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZC_ACQUIRE(...) ZC_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZC_RELEASE(...) ZC_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZC_EXCLUDES(...) ZC_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZC_NO_THREAD_SAFETY_ANALYSIS ZC_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // ZOCALORIX_SYSUTILS_THREAD_ANNOTATIONS_H_
