/*
 * Shrinks both terms in place: 1920 by 1080 does not divide by 7 but does by 5, and ends at 384 by
 * 216.
 */
#include "plugins/encoders/aspect_ratio.h"

#include <initializer_list>

void NormaliseAspect(std::int32_t& a, std::int32_t& b) {
    while (a > 999 || b > 999) {
        bool divided = false;
        for (std::int32_t d : {7, 5, 3}) {
            if (a % d == 0 && b % d == 0) {
                a /= d;
                b /= d;
                divided = true;
                break;
            }
        }
        // Rounding up keeps a term of 1 at 1 instead of dropping it to 0.
        if (!divided) {
            a = (a + 1) / 2;
            b = (b + 1) / 2;
        }
    }
}
