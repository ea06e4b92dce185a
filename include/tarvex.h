/*
 * tarvex.h - public C interface of libtarvex, a still-image HDR library.
 *
 * A camera app creates a handle, initialises it once, then hands it three
 * exposure-bracketed YUV frames (short, auto, long) per capture through
 * QX_Run(). All settings and intermediate tables are process-wide: one
 * process runs one capture at a time, and no call may overlap a running
 * capture.
 *
 * Every function returns a signed 32-bit status (QX_STATUS_*), 0 = success.
 */
#ifndef TARVEX_H
#define TARVEX_H

#include <stddef.h>
#include <stdint.h>

/* POSIX <signal.h> defines si_band as a macro (a siginfo_t member), which
 * would rewrite the ImregBandJob field of that name. Include it once here
 * and drop the macro; code that needs siginfo_t's member cannot use this
 * header in the same translation unit. */
#if defined(__unix__) || defined(__APPLE__)
#include <signal.h>
#endif
#ifdef si_band
#undef si_band
#endif

#if defined(TARVEX_BUILDING_LIBRARY)
#define QX_API __attribute__((visibility("default")))
#else
#define QX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Version                                                                   */
/* ------------------------------------------------------------------------ */

#define QX_VERSION_TEXT "v5.7.6"

/* ------------------------------------------------------------------------ */
/* Pixel formats. All frames are 8-bit, tightly packed (no row padding).     */
/* ------------------------------------------------------------------------ */

#define QX_FMT_YUYV 1        /* packed 4:2:2 Y0 U Y1 V, 2*W*H bytes           */
#define QX_FMT_SP420 4       /* semi-planar 4:2:0, 3*W*H/2 bytes              */
#define QX_FMT_NV16 5        /* semi-planar 4:2:2, chroma pairs U V, 2*W*H    */
#define QX_FMT_UYVY 6        /* packed 4:2:2 U Y0 V Y1, 2*W*H bytes           */
#define QX_FMT_NV61 7        /* semi-planar 4:2:2, chroma pairs V U, 2*W*H    */
#define QX_FMT_YU16 8        /* planar 4:2:2 Y, U, V planes, 2*W*H bytes      */
#define QX_FMT_SP420_ALT 9   /* same byte layout as QX_FMT_SP420              */

/* ------------------------------------------------------------------------ */
/* Processing modes                                                          */
/* ------------------------------------------------------------------------ */

#define QX_MODE_2FRAME 2
#define QX_MODE_HDR 3
#define QX_MODE_HDR_STRONG 5
#define QX_MODE_HDR_LIGHT 6
#define QX_MODE_HDR_MEDIUM 7

/* ------------------------------------------------------------------------ */
/* Status codes                                                              */
/* ------------------------------------------------------------------------ */

#define QX_STATUS_OK 0
#define QX_STATUS_NOMEM 2     /* allocation failed                            */
#define QX_STATUS_BADPARAM 3  /* unsupported or inconsistent parameters       */
#define QX_STATUS_NULLPTR 4   /* missing pointer; also: fusion had one map    */
#define QX_STATUS_REG_HEIGHT 5   /* registration: height below 1              */
#define QX_STATUS_REG_WIDTH 6    /* registration: width below 1               */
#define QX_STATUS_REG_NULL 20    /* registration: scratch or frame missing    */
#define QX_STATUS_ALLOC 21    /* fusion: band records or map pyramid          */

/* Tuning-file parser results (si_BasicINIParse). */
#define QX_INI_OK 0
#define QX_INI_NOT_OPENED 7
#define QX_INI_LINE_REJECTED 8

/* ------------------------------------------------------------------------ */
/* Records                                                                   */
/* ------------------------------------------------------------------------ */

/* One frame. The caller owns pub_data. */
typedef struct QX_ImageBuffer {
  int32_t si_width;    /* pixels; even                                       */
  int32_t si_height;   /* rows                                               */
  int32_t si_reserved; /* carried along, never interpreted                   */
  int32_t si_stride;   /* bytes per row of the first plane (debug loaders)   */
  int32_t si_format;   /* QX_FMT_*                                           */
  uint8_t *pub_data;   /* first byte of the frame                            */
} QX_ImageBuffer;

typedef struct QX_Handle {
  int32_t si_width;
  int32_t si_height;
  int32_t si_mode;          /* QX_MODE_*; other values: no registration/fusion */
  uint8_t ui_registration;  /* nonzero: register before fusion                 */
  int32_t si_outFormat;     /* result format in scrap-memory processing        */
} QX_Handle;

/* Note: height comes before width here, unlike QX_Handle. */
typedef struct QX_InitParams {
  int32_t si_height;
  int32_t si_width;
  uint8_t ui_registration;
  int32_t si_mode;
  int32_t si_corePreference; /* 2 = dual-core banding, anything else = quad  */
  int32_t si_outFormat;      /* used only when pub_scrapMemory is set        */
  uint8_t *pub_scrapMemory;  /* caller memory for in-place processing        */
} QX_InitParams;

typedef struct QX_Tuning {
  uint8_t ui_brightness;
  uint8_t ui_detailEnhance;
  uint8_t ui_colorSaturation; /* the only field QX_Run reads (<= 7 is used)  */
} QX_Tuning;

/* Progress callback: (progress in percent, status word (always 0), appdata).
 * The result is ignored. */
typedef int32_t (*QX_ProgressCallback)(int32_t progress, int32_t status,
                                       int32_t appdata);

/* Worker record of the format conversions. */
typedef struct ConvertBandJob {
  uint8_t *pub_src;
  uint8_t *pub_aux;
  uint8_t *pub_dst;
  int32_t si_rows;
  int32_t si_width;
  uint8_t *pub_chroma;
  uint8_t *pub_y;
  uint8_t *pub_u;
  uint8_t *pub_v;
  uint8_t ui_exitThread;
} ConvertBandJob;

/* Band record of the registration gradient, binarisation and projection
 * workers. */
typedef struct ImregBandJob {
  int32_t si_band;
  uint8_t *pub_rgb;
  int32_t si_rows;
  int32_t si_width;
  uint8_t *pub_src;
  uint8_t *pub_grad;
  uint8_t **ppub_yprofile;
  uint8_t **ppub_xprofile;
  int32_t si_lumaGiven;
  uint32_t *pui_hist;
  int32_t si_threshold;
  int32_t si_mean;
  int32_t si_format;
} ImregBandJob;

/* Record of the two matching workers of one registration pair. */
typedef struct ImregMatchJob {
  int32_t si_pair;
  int32_t si_height;
  int32_t si_width;
  uint8_t **ppub_movY;
  uint8_t **ppub_movX;
  uint8_t **ppub_refY;
  uint8_t **ppub_refX;
  int32_t *psi_shiftX;
  int32_t *psi_shiftY;
  float rl_maxShiftPercent;
} ImregMatchJob;

/* Band record shared by every fusion stage. */
typedef struct HdrBandJob {
  int32_t si_thread;
  uint16_t *pus_fused;
  uint8_t *pub_frame1;
  uint8_t *pub_frame2;
  uint8_t *pub_frame3;
  int32_t si_rows;
  int32_t si_width;
  int32_t si_lummin;
  int32_t si_lummax;
  int32_t ui_lowmean;
  int32_t ui_highmean;
  int32_t ui_midmean;
  int32_t si_midmean;
  int32_t *pi_weightA;
  int32_t *pi_weightB;
  int32_t si_bandrows;
  uint8_t *pub_Img;
  int32_t *psi_offsetindex_w;
  int32_t *psi_offsetindex_h;
  int32_t si_fmt_in;
  int32_t si_fmt_out;
  uint8_t *pub_out;
  uint8_t *pub_scratch;
  int32_t si_satrange;
} HdrBandJob;

/* ------------------------------------------------------------------------ */
/* Process-wide state                                                        */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Frame geometry accepted by QX_Run (checked before any stage runs; other   */
/* sizes give QX_STATUS_BADPARAM):                                           */
/*   - width and height are multiples of 4 (the weight maps cover 4x4        */
/*     blocks and every band border falls on a block row),                   */
/*   - QX_MIN_DIMENSION <= width, height <= QX_MAX_DIMENSION (the            */
/*     registration strips need 2 x 64 pixels; the offset tables hold 5473   */
/*     entries per frame pair).                                              */
/* ------------------------------------------------------------------------ */

#define QX_MIN_DIMENSION 128
#define QX_MAX_DIMENSION 5472
#define QX_DIMENSION_MULTIPLE 4

#define QX_OFFSET_HALF 5473          /* entries per half of an offset table */
#define QX_OFFSET_TABLE (2 * QX_OFFSET_HALF)

extern QX_API int32_t g_si_CorePreference;
extern QX_API uint8_t *g_pub_MemoryBlock;
extern QX_API int32_t g_si_MemCount;
extern QX_API int32_t g_si_mode;
extern QX_API int32_t g_si_hdrstrong1;
extern QX_API int32_t g_si_hdrlight;
extern QX_API int32_t g_si_hdrmedium;
extern QX_API int32_t g_si_satrange;
extern QX_API int32_t g_si_bright;
extern QX_API int32_t g_si_xfactor;
extern QX_API int32_t g_si_yfactor;

extern QX_API int32_t g_si_Ystart;
extern QX_API int32_t g_si_Yoffset;
extern QX_API int32_t g_si_Uoffset;
extern QX_API int32_t g_si_Voffset;

extern QX_API int32_t g_asi_average[5];
extern QX_API int32_t asi_offsetindex_w[QX_OFFSET_TABLE];
extern QX_API int32_t asi_offsetindex_h[QX_OFFSET_TABLE];
extern QX_API int32_t asi_hist[10];
extern QX_API int32_t asi_histH[10];
extern QX_API int32_t si_IMREG_SEGMENT;
extern QX_API int32_t si_IMREG_MEDIAN_VARIANCE_HDR;

extern QX_API QX_ProgressCallback gf_progresscallback;
extern QX_API int32_t g_progresscallback;
extern QX_API int32_t g_statuscallback;
extern QX_API int32_t g_appdata;

extern QX_API uint8_t ui_dumpYUYV;
extern QX_API uint8_t ui_simUYVYM0;
extern QX_API uint8_t ui_dumpNV16;
extern QX_API int32_t si_timeDelay;

/* ------------------------------------------------------------------------ */
/* Lookup tables (constant)                                                  */
/* ------------------------------------------------------------------------ */

extern QX_API const int32_t LUT_DIV_0_1024[3073];
extern QX_API const int32_t LUT_ABS_CLIP[2050];
extern QX_API const uint16_t LUT_CLIP[1280];
extern QX_API const int32_t LUT_TMO_Divisor[300];
extern QX_API const int32_t QX_LUT_ExpMap_Int_Low[256];
extern QX_API const int32_t QX_LUT_ExpMap_Int_Low_1[256];
extern QX_API const int32_t QX_LUT_ExpMap_Int_High[256];
extern QX_API const int32_t QX_LUT_ExpMap_Int_High_Strong[256];
extern QX_API const int32_t QX_LUT_ExpMap_Int_Alt[256];
extern QX_API const int32_t QX_LUT_ExpMap_Int_Strong[256];
extern QX_API const int32_t LUT_GAMMA_SAT_UV[1024];

/* ------------------------------------------------------------------------ */
/* Handle lifecycle and tuning file                                          */
/* ------------------------------------------------------------------------ */

QX_API int32_t QX_Create(QX_Handle **handle);
QX_API int32_t QX_Init(QX_Handle *handle, const QX_InitParams *params,
                       const char *tuningPath);
QX_API int32_t QX_Release(QX_Handle *handle);

/* Handler: nonzero accepts the line, 0 marks it as not accepted. */
typedef int32_t (*QX_IniHandler)(void *user, const char *section,
                                 const char *key, const char *value);
QX_API int32_t si_BasicINIParse(const char *path, QX_IniHandler handler,
                                void *user);
QX_API int32_t b_isspace(char c);
QX_API char *psb_trimEndWhitespace(char *text);
QX_API char *psb_trimStartWhitespace(char *text);
QX_API char *psb_evalComment(char *text, char wanted);
QX_API char *bufferNCopy(char *destination, const char *source, size_t n);

/* ------------------------------------------------------------------------ */
/* Timer and completion                                                      */
/* ------------------------------------------------------------------------ */

/* Wall-clock ticks of 100 microseconds, wrapping at 2^32. */
QX_API uint32_t ui_GetTimeTicks(void);
QX_API uint32_t ui_ElapsedTicks(uint32_t start);
/* Reports 100 to the progress callback (if any); returns status unchanged. */
QX_API int32_t si_CallbackComplete(int32_t status);

/* ------------------------------------------------------------------------ */
/* Small utilities                                                           */
/* ------------------------------------------------------------------------ */

QX_API int32_t IsFailed(int32_t status);
QX_API void v_CopyToBuffer(uint8_t *destination, const uint8_t *source,
                           int32_t ignored, int32_t sourceStride, int32_t rows,
                           int32_t columns);
QX_API void v_CopyToImage(uint8_t *destination, const uint8_t *source,
                          int32_t ignored, int32_t destinationStride,
                          int32_t rows, int32_t columns, int32_t sourceStride);
QX_API int32_t si_Interpolate1D(const int32_t *input, int32_t n, int32_t m,
                                int32_t *output);

/* ------------------------------------------------------------------------ */
/* Capture driver, ordering and secondary entry points                       */
/* (section owned by the front-end work)                                     */
/* ------------------------------------------------------------------------ */

QX_API int32_t QX_Run(QX_Handle *handle, const QX_Tuning *tuning,
                      QX_ImageBuffer **frames, int32_t count,
                      QX_ImageBuffer *out, int32_t ignored,
                      QX_ProgressCallback callback, int32_t appdata);

/* 0, or 3 when in-place processing (scrap != NULL) is not supported for the
 * (input, output) format pair. Some pairs force quad-core banding.
 * corePreference is not used. */
QX_API int32_t si_ParameterSanityCheck(int32_t inFormat, int32_t outFormat,
                                       int32_t corePreference,
                                       const uint8_t *scrap);

/* Measures the mean luma of the frames and arranges them as ordered[0] = le,
 * ordered[1] = ae, ordered[2] = se; g_asi_average[i] = mean of ordered[i].
 * Three frames are taken in caller order short, auto, long; two frames are
 * ordered by their means. 3 when count is 0, 4 for a NULL array or frame. */
QX_API int32_t RearrangeExpBracketedYUVBuffer(QX_ImageBuffer **frames,
                                              int32_t count,
                                              QX_ImageBuffer **ordered);
QX_API int32_t si_MeasureAndOrderFrames(QX_ImageBuffer **frames, int32_t count,
                                        QX_ImageBuffer **ordered);

/* Record of v_run_FindAverage: mean luma of si_bytes bytes from pub_src.
 * Packed codes (1, 6) average the luma bytes at g_si_Ystart + 2j; planar and
 * semi-planar codes average every byte; other codes give 0. */
typedef struct FindAverageJob {
  int32_t *psi_result;
  const uint8_t *pub_src;
  int32_t si_bytes;
  int32_t si_format;
} FindAverageJob;
QX_API void *v_run_FindAverage(void *record);

/* ------------------------------------------------------------------------ */
/* Format conversions                                                        */
/* All work in place unless stated; each covers exactly the frame's bytes.   */
/* Worker bodies take a ConvertBandJob and return NULL.                      */
/* ------------------------------------------------------------------------ */

/* Swaps the bytes of every 16-bit pair (YUYV <-> UYVY) of each non-NULL
 * buffer of 2*W*H bytes, in argument order. reserved is ignored. Returns 0. */
QX_API int32_t si_ConvertUYVYvsYUYV(uint8_t *buffer1, uint8_t *buffer2,
                                    uint8_t *buffer3, int32_t height,
                                    int32_t width, int32_t reserved);
QX_API void *v_run_ConvertUYVYvsYUV2(void *record);
/* Swaps the chroma pairs (NV16 <-> NV61) of a semi-planar 4:2:2 frame; the
 * Y plane is not touched. Returns 0. */
QX_API int32_t si_ConvertNV61vsNV16(uint8_t *frame, int32_t height,
                                    int32_t width);
QX_API void *v_run_ConvertNV61vsNV16(void *record);

/* Converts frames[1] from NV16 to YUY2 in place; frames[2]'s buffer
 * (2*W*H bytes) is used as scratch and its contents are destroyed. */
QX_API void si_convertNV16toYUY2(QX_ImageBuffer **frames);
QX_API void *v_run_ConvertNV16ToYUV2_step1(void *record);
QX_API void *v_run_ConvertNV16ToYUV2_step2(void *record);
/* One-thread NV16 -> YUY2 of a frame of a*b pixels; scratch holds a*b bytes.
 * Returns 0. */
QX_API int32_t si_ConvertNV16ToYUV2(uint8_t *frame, uint8_t *scratch,
                                    int32_t a, int32_t b);
QX_API void *v_run_ConvertNV16ToYUV2(void *record);

/* YU16 <-> YUY2 in place through scratch of 2*W*H bytes. Return 0. */
QX_API int32_t si_ConvertYU16ToYUY2(QX_ImageBuffer *frame, uint8_t *scratch);
QX_API int32_t si_ConvertYUY2ToYU16(QX_ImageBuffer *frame, uint8_t *scratch);
QX_API void *v_run_convertYU16ToYUY2(void *record);
QX_API void *v_run_convertYUY2ToYU16(void *record);

/* 4:2:0 semi-planar (pairs U V / V U) to a separate YUY2 buffer of 2*W*H
 * bytes; the source is not changed. Return 0. */
QX_API int32_t si_ConvertNV12ToYUY2(const QX_ImageBuffer *frame,
                                    uint8_t *output);
QX_API int32_t si_ConvertNV21ToYUY2(const QX_ImageBuffer *frame,
                                    uint8_t *output);
/* NV21 -> YUY2 on raw pointers. Returns 1 (also when height < 1, and then
 * nothing is written). */
QX_API int32_t si_convertNV21toYUY2(const uint8_t *source, uint8_t *output,
                                    int32_t height, int32_t width);

/* ------------------------------------------------------------------------ */
/* Registration                                                              */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Pyramid                                                                   */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Fusion: statistics, weight maps, diffusion                                */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Fusion: alignment compensation and driver                                 */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Tone mapping                                                              */
/* ------------------------------------------------------------------------ */

/* Exported tone variants (no caller in the capture path). */

/* Record of v_run_GammaMap: one packed (YUYV or UYVY) band. */
typedef struct GammaMapJob {
  uint8_t *pub_src;
  uint8_t *pub_dst;     /* may equal pub_src                                 */
  int32_t *pi_gamma;    /* 256 luma values, indexed by source luma           */
  int32_t si_reserved;  /* not read                                          */
  int32_t si_pixels;    /* pixels of the band                                */
} GammaMapJob;

/* Stretches three-channel pixels linearly from lo..hi to 0..255 and adds the
 * detail of their luma back. luma and blur are width * rows planes. With
 * hi == lo the levels are kept as they are (nothing to stretch); samples
 * outside lo..hi clamp to 0..255. Returns 0. */
QX_API uint32_t HDRTMO_Norm(const uint8_t *src, uint8_t *dst, uint8_t *luma,
                            uint8_t *blur, int32_t rows, int32_t width,
                            int32_t hi, int32_t lo);
/* Worker: limited local-contrast boost of the luma of one YUYV band
 * (pus_fused as bytes; pub_frame1 and pub_frame3 are scratch planes of
 * si_rows * si_width bytes). Returns nullptr. */
QX_API void *run_tmo_norm(void *record);
/* Worker: luma through pi_gamma, chroma saturated. Returns nullptr. */
QX_API void *v_run_GammaMap(void *record);

/* ------------------------------------------------------------------------ */
/* Detail enhancement                                                        */
/* ------------------------------------------------------------------------ */

/* Detail-stage worker: sharpens the luma of one band (an HdrBandJob) in
 * place, with a strength taken from ui_midmean. Returns nullptr. */
QX_API void *v_run_UnsharpMasking(void *record);
/* Luminance-proportional unsharp mask of rows 1..rows-2, pixels 1..W-2 of
 * one band; new values collect in scratch (W * (rows - 2) bytes) before any
 * is written to dst. Chroma is never changed. */
QX_API void v_UnsharpYUV_new(uint8_t *src, uint8_t *dst, uint8_t *scratch,
                             int32_t width, int32_t rows, int32_t strength,
                             int32_t format);
/* 5x5 Gaussian blur (weights sum 159); 8-bit copies src first so the
 * two-pixel border keeps its values, 16-bit writes the interior only. */
QX_API void v_ConvolveGaussian(const uint8_t *src, uint8_t *dst, int32_t width,
                               int32_t height);
QX_API int32_t si_ConvolveGaussian(const uint16_t *src, uint16_t *dst,
                                   int32_t width, int32_t height);
/* Older whole-frame unsharp mask with a 5x5 separable blur (formats 1, 5,
 * 7, 8; other formats leave dst untouched). */
QX_API void v_UnsharpYUV1(const uint8_t *src, uint8_t *dst, int32_t width,
                          int32_t height, int32_t strength, int32_t format);

#ifdef __cplusplus
}
#endif

#endif /* TARVEX_H */
