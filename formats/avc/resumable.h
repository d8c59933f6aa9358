#pragma once

// Resumable parsing routines for push parsers. A routine keeps its resume
// point in an int member (0: not started) and is written as straight-line
// code between AVC_RESUME and AVC_END. AVC_AWAIT evaluates a read; when the
// read cannot complete because the input ran out, the routine returns false
// and, on its next call, resumes at that same read. Values that must survive
// a resumption live in members, never in locals; one AVC_AWAIT per line.
#define AVC_RESUME(point) \
    switch (point) {      \
        case 0:

#define AVC_AWAIT(point, ready)         \
    do {                                \
        (point) = __LINE__;             \
        [[fallthrough]];                \
        case __LINE__:                  \
            if (!(ready)) return false; \
    } while (false)

#define AVC_DONE(point) \
    do {                \
        (point) = 0;    \
        return true;    \
    } while (false)

#define AVC_END(point) \
    }                  \
    (point) = 0;       \
    return true
