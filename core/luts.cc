// Constant lookup tables of the library.
//
// The reciprocal, absolute-value, clamp and tone-divisor tables follow their
// closed-form rules; the exposure-weight curves are tuned data (core/curves/;
// the Alt and Strong curves share their rising half); the chroma saturation
// curve is a |d|^0.4 power law around the neutral value 512, corrected to
// pass through the tuned reference points and kept odd-symmetric.
#include "tarvex.h"

namespace {

// The rule tables, entry by entry, as constant expressions.
constexpr int32_t Reciprocal16(int32_t n) {  // 16.16, rounded up; 0 for 0
  return n == 0 ? 0 : (n == 1 ? 65536 : 65536 / n + 1);
}
constexpr int32_t AbsAround1024(int32_t i) {  // |i - 1024|; the last entry 0
  return i == 2049 ? 0 : (i < 1024 ? 1024 - i : i - 1024);
}
constexpr uint16_t ClipAround512(int32_t i) {  // i - 512 clamped to a byte
  return static_cast<uint16_t>(i <= 512 ? 0 : (i <= 767 ? i - 512 : 255));
}
constexpr int32_t Reciprocal24(int32_t n) {  // 8.24, rounded down; 2^24 for 0
  return n == 0 ? 16777216 : 16777216 / n;
}

// The saturation curve is odd-symmetric around 512 (entry 512 - d is
// 1023 minus entry 512 + d; entry 0 is 0): the tuned upper half is stored.
constexpr int32_t kSatUvUpper[512] = {
#include "core/curves/gamma_sat_uv_upper.inc"
};
constexpr int32_t SatUv(int32_t i) {
  return i >= 512 ? kSatUvUpper[i - 512] : (i == 0 ? 0 : 1023 - kSatUvUpper[512 - i]);
}

}  // namespace

// F(i), F(i + 1), ..., F(i + N - 1) as the initialiser of a constant array.
#define QX_TABLE_1(F, i) F(i)
#define QX_TABLE_2(F, i) QX_TABLE_1(F, i), QX_TABLE_1(F, (i) + 1)
#define QX_TABLE_4(F, i) QX_TABLE_2(F, i), QX_TABLE_2(F, (i) + 2)
#define QX_TABLE_8(F, i) QX_TABLE_4(F, i), QX_TABLE_4(F, (i) + 4)
#define QX_TABLE_16(F, i) QX_TABLE_8(F, i), QX_TABLE_8(F, (i) + 8)
#define QX_TABLE_32(F, i) QX_TABLE_16(F, i), QX_TABLE_16(F, (i) + 16)
#define QX_TABLE_64(F, i) QX_TABLE_32(F, i), QX_TABLE_32(F, (i) + 32)
#define QX_TABLE_128(F, i) QX_TABLE_64(F, i), QX_TABLE_64(F, (i) + 64)
#define QX_TABLE_256(F, i) QX_TABLE_128(F, i), QX_TABLE_128(F, (i) + 128)
#define QX_TABLE_512(F, i) QX_TABLE_256(F, i), QX_TABLE_256(F, (i) + 256)
#define QX_TABLE_1024(F, i) QX_TABLE_512(F, i), QX_TABLE_512(F, (i) + 512)
#define QX_TABLE_2048(F, i) QX_TABLE_1024(F, i), QX_TABLE_1024(F, (i) + 1024)

extern "C" QX_API const int32_t LUT_DIV_0_1024[3073] = {
    QX_TABLE_2048(Reciprocal16, 0), QX_TABLE_1024(Reciprocal16, 2048),
    QX_TABLE_1(Reciprocal16, 3072)};

extern "C" QX_API const int32_t LUT_ABS_CLIP[2050] = {QX_TABLE_2048(AbsAround1024, 0),
                                                      QX_TABLE_2(AbsAround1024, 2048)};

extern "C" QX_API const uint16_t LUT_CLIP[1280] = {QX_TABLE_1024(ClipAround512, 0),
                                                   QX_TABLE_256(ClipAround512, 1024)};

extern "C" QX_API const int32_t LUT_TMO_Divisor[300] = {
    QX_TABLE_256(Reciprocal24, 0), QX_TABLE_32(Reciprocal24, 256), QX_TABLE_8(Reciprocal24, 288),
    QX_TABLE_4(Reciprocal24, 296)};

extern "C" QX_API const int32_t LUT_GAMMA_SAT_UV[1024] = {QX_TABLE_1024(SatUv, 0)};

#undef QX_TABLE_2048
#undef QX_TABLE_1024
#undef QX_TABLE_512
#undef QX_TABLE_256
#undef QX_TABLE_128
#undef QX_TABLE_64
#undef QX_TABLE_32
#undef QX_TABLE_16
#undef QX_TABLE_8
#undef QX_TABLE_4
#undef QX_TABLE_2
#undef QX_TABLE_1

extern "C" QX_API const int32_t QX_LUT_ExpMap_Int_Low[256] = {
#include "core/curves/expmap_low.inc"
};

extern "C" QX_API const int32_t QX_LUT_ExpMap_Int_Low_1[256] = {
#include "core/curves/expmap_low_1.inc"
};

extern "C" QX_API const int32_t QX_LUT_ExpMap_Int_High[256] = {
#include "core/curves/expmap_high.inc"
};

extern "C" QX_API const int32_t QX_LUT_ExpMap_Int_High_Strong[256] = {
#include "core/curves/expmap_high_strong.inc"
};

extern "C" QX_API const int32_t QX_LUT_ExpMap_Int_Alt[256] = {
#include "core/curves/expmap_rise.inc"
#include "core/curves/expmap_alt_fall.inc"
};

extern "C" QX_API const int32_t QX_LUT_ExpMap_Int_Strong[256] = {
#include "core/curves/expmap_rise.inc"
#include "core/curves/expmap_strong_fall.inc"
};

