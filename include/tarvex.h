/*
 * tarvex.h - public C interface of libtarvex, a still-image HDR library.
 *
 * A camera app creates a handle, initialises it once, then hands it three
 * exposure-bracketed YUV frames (short, auto, long) per capture through
 * QX_Run(). Settings and intermediate tables are process-wide, so the
 * library runs one call at a time: QX_Create, QX_Init, QX_Run, QX_Release,
 * QXFUS_Run, QX_Run_YUYVSim and QX_Simulate16MB hold one process-wide lock
 * for their whole call, and a second caller (another camera's thread) waits
 * for the first to finish. Each handle from QX_Create carries the settings
 * its QX_Init chose (core preference, scrap memory, saturation, debug
 * switches) and its captures left, so handles used from several threads
 * each get their own result. The other exported functions (stages, workers,
 * conversions) are building blocks the caller serialises itself.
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
/* Multi-scale fusion with grid weights (structure and contrast for the fine
 * levels), its own chroma compensation and local ghost handling, for three
 * frames or two (se + ae or ae + le: count 2). Every layout; the result
 * keeps the frames' chroma sampling. Scrap memory: 2 * W * H bytes, as for
 * the other modes (its planes take at most 94 % of it); the result goes to
 * the first frame's buffer. With an output buffer it also allocates
 * 1.5 * W * H bytes for the duration of the run (31 MB in all at 16 MP; 8 MB
 * in scrap mode). See fine/README.md. */
#define QX_MODE_HDR_FINE 8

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

/* A handle from QX_Create runs no capture before QX_Init has initialised
 * it (QX_Run returns QX_STATUS_NULLPTR). The handle keeps its mode: modes
 * 5, 6 and 7 run as mode 3 with their variant for each capture, and the
 * next capture on the handle is of the same mode again.
 *
 * Tuning file (section HDR): lines of any length are read whole; a key,
 * value or section name of 256 characters or more makes the line rejected
 * (handlers are only given texts under 256 bytes). Every key
 * but TimeDelay takes 0..255; a value outside that range leaves the setting
 * as it was and is logged. */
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

/* One capture: frames[0..2] = se, ae, le, all W x H with the geometry above
 * and of one layout (the two 4:2:0 codes 4 and 9 count as one; YUYV with
 * UYVY, or NV16 with NV61, is refused with 3). count must be 3; a count
 * above 3 is refused before the array is read. The callback sees 0 first
 * and 100 last, with appdata. Exposures that are not distinct copy a frame
 * (normally ae) to the output and return 0. The UYVY simulation setting
 * leaves 4:2:0 frames as they are (they are not packed frames of 2*W*H
 * bytes).
 *
 * Output buffer (out given): its buffer must hold 2*W*H bytes (it is
 * working memory first). The result comes in out->si_format, any of the
 * seven layouts for any input layout. 4:2:2 to 4:2:0 keeps the chroma of
 * the even rows; 4:2:0 to 4:2:2 gives each chroma row to both of its rows;
 * code 4 stores chroma pairs U, V and code 9 V, U (NV12, NV21). Only for
 * UYVY -> YUYV, NV16 -> YUYV, NV61 -> NV16 and YU16 -> YUY2 is the caller's
 * auto frame converted too; the conversions use the third frame's buffer
 * as scratch. The output conversions (NV61 -> NV16, YU16 -> YUY2) use out's
 * own width and height where they fit in W x H, else W x H.
 *
 * Scrap memory (out NULL, QX_InitParams.pub_scrapMemory set): the result
 * goes into frames[0]'s buffer in the handle's si_outFormat, for the pairs
 * YUYV -> YUYV, NV16 -> YUYV and 4:2:0 -> the same 4:2:0 code; other pairs
 * give 3 before anything is written.
 *
 * Failures: a status from the checks (3, 4 before any stage) leaves every
 * buffer untouched. A failure after that (registration or fusion: 2, 4, 5,
 * 6, 20, 21) leaves, where the result would have gone (out, or frames[0] in
 * scrap memory), the auto frame in the result's layout: a whole valid
 * frame. Only a registration failure in scrap memory leaves frames[0]
 * untouched instead (registration works in the scrap memory). Mode 2 ends
 * with 4 as designed, out as fusion left it; se and le may have been
 * compensated in place by any failed fusion. */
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
 * ordered by their means. 3 when count is 0, 4 for a NULL array, frame or
 * frame data. */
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

/* Frame registration. si_ImregRun3 measures how the first and third frame
 * are displaced against the second (the reference) and writes per-row
 * horizontal shifts into asi_offsetindex_w and per-column vertical shifts
 * into asi_offsetindex_h (half 0: first frame, half 1: third frame). A
 * displacement d means the moving frame's feature at i is found at i + d in
 * the reference. */

/* Frames smaller than this in either direction give empty strips; larger
 * than QX_OFFSET_HALF do not fit a table half. si_ImregRun3 refuses both
 * with QX_STATUS_BADPARAM. */
#define QX_IMREG_MIN_DIMENSION 128

/* out: edge-image scratch of at least W * H bytes (destroyed). f3 may be
 * NULL (two-frame run: half 1 of the tables is left alone). format is the
 * pixel-format code of all three frames. Returns 0, QX_STATUS_REG_NULL,
 * QX_STATUS_REG_HEIGHT, QX_STATUS_REG_WIDTH, QX_STATUS_BADPARAM (size
 * outside QX_IMREG_MIN_DIMENSION .. QX_OFFSET_HALF) or QX_STATUS_NOMEM. */
QX_API int32_t si_ImregRun3(uint8_t *out, uint8_t *f1, uint8_t *f2,
                            uint8_t *f3, int32_t H, int32_t W, int32_t format);

/* Gradient workers and band functions. The band functions write rows
 * 1 .. of the band's edge image (row 0 is read: the row above) and count
 * every value they write in hist (256 bins). Always 0. */
QX_API void *v_run_Sobel_Determination(void *record);
QX_API int32_t si_SobelGradientU8(const uint8_t *luma, uint8_t *grad,
                                  int32_t W, int32_t rows, uint32_t *hist,
                                  int32_t mean);
QX_API int32_t si_SobelGradientU8_NV16(const uint8_t *luma, uint8_t *grad,
                                       int32_t W, int32_t rows, uint32_t *hist,
                                       int32_t mean);
/* Full-height, unnormalised gradient of a planar luma into W * H s32. */
QX_API int32_t si_SobelGradient(const uint8_t *luma, int32_t *out, int32_t W,
                                int32_t H);

/* Binarisation and projection workers (ImregBandJob). */
QX_API void *v_run_Binarize(void *record);
QX_API void *v_run_xProjection(void *record);
QX_API void *v_run_yProjection(void *record);
/* Column means (x) or row means (y) of a rows x columns block with row
 * distance stride; mean = (S * (2^23 / n)) >> 23. n <= 0 gives zeros. */
QX_API int32_t si_xProjectionPlain(uint8_t *out, const uint8_t *src,
                                   int32_t columns, int32_t rows,
                                   int32_t stride);
QX_API int32_t si_yProjectionPlain(uint8_t *out, const uint8_t *src,
                                   int32_t columns, int32_t rows,
                                   int32_t stride);
/* 255 times the share of samples above threshold. */
QX_API int32_t si_xProjectionThresholded(uint8_t *out, const uint8_t *src,
                                         int32_t columns, int32_t rows,
                                         int32_t stride, int32_t threshold);
QX_API int32_t si_yProjectionThresholded(uint8_t *out, const uint8_t *src,
                                         int32_t columns, int32_t rows,
                                         int32_t stride, int32_t threshold);

/* Best shift of profile a (moving) against b (reference) in -r .. r by SAD;
 * 2 * r when the best is on the boundary, r when a is too flat. */
QX_API int32_t si_findBestSADMatch(const uint8_t *a, const uint8_t *b,
                                   int32_t n, int32_t r);
typedef struct SadMatchJob {
  const uint8_t *pub_a;
  const uint8_t *pub_b;
  int32_t si_n;
  int32_t si_r;
  int32_t *psi_result;
} SadMatchJob;
QX_API void *v_run_findBestSADMatch(void *record);
/* Whole-profile translation estimates; result[0] = x, result[1] = y. */
QX_API int32_t si_globalXTranslationEstimate(const uint8_t *a,
                                             const uint8_t *b, int32_t n,
                                             int32_t *result);
QX_API int32_t si_globalYTranslationEstimate(const uint8_t *a,
                                             const uint8_t *b, int32_t n,
                                             int32_t *result);
QX_API int32_t si_globalTranslationEstimate(const uint8_t *ax,
                                            const uint8_t *ay,
                                            const uint8_t *bx,
                                            const uint8_t *by, int32_t nx,
                                            int32_t ny, int32_t *result);
QX_API int32_t si_globalTranslationEstimate_thread(const uint8_t *ax,
                                                   const uint8_t *ay,
                                                   const uint8_t *bx,
                                                   const uint8_t *by,
                                                   int32_t nx, int32_t ny,
                                                   int32_t *result);

/* Strip matching and offset-index fit. */
QX_API void *v_run_Match_xProjection(void *record);
QX_API void *v_run_Match_yProjection(void *record);
QX_API int32_t si_fitoffsetindex(int32_t *list, int32_t n, int32_t out_n,
                                 int32_t *table);
QX_API int32_t si_findlinepts(const int32_t *list, int32_t m, int32_t *A,
                              int32_t *B, int32_t median);
QX_API int32_t si_findMedian(int32_t *list, int32_t n);
QX_API int32_t si_submedian(int32_t *list, int32_t n, int32_t v);
QX_API float rl_findlineangle(int32_t x0, int32_t x1, int32_t y0, int32_t y1);

/* Single-shift registration of three-byte-per-pixel frames. */
typedef struct ImregShiftJob {
  int32_t si_lenY;
  int32_t si_lenX;
  uint8_t **ppub_aY;
  uint8_t **ppub_aX;
  uint8_t **ppub_bY;
  uint8_t **ppub_bX;
  int32_t *psi_listX;
  int32_t *psi_listY;
  int32_t si_shiftX;
  int32_t si_shiftY;
} ImregShiftJob;

/* work: W * H + SEG * (4 * (max(W, H) + 1) + 5) bytes. 1 for a NULL pointer
 * or a size below 1, else 0. */
QX_API int32_t si_ImregRun(uint8_t *work, uint8_t *A, uint8_t *B, int32_t H,
                           int32_t W);
QX_API uint32_t si_ComputeThreshold(const uint8_t *frame, int32_t H,
                                    int32_t W);
QX_API int32_t si_globalShiftCompensate(uint8_t *image, uint8_t *temp,
                                        int32_t W, int32_t H, int32_t W2,
                                        int32_t H2, int32_t dx, int32_t dy);
QX_API int32_t si_globalShiftCompensateStatic(uint8_t *image, uint8_t *temp,
                                              int32_t W, int32_t H, int32_t dx,
                                              int32_t dy);
QX_API int32_t si_memmove(uint8_t *destination, const uint8_t *source,
                          int32_t count);
QX_API void *v_run_registration_fe(void *record);
QX_API void *v_run_registration_xfm(void *record);
QX_API void *v_run_registration_yfm(void *record);

/* ------------------------------------------------------------------------ */
/* Pyramid                                                                   */
/* ------------------------------------------------------------------------ */

/* Pyramid of signed 32-bit weight planes: levels[i] points to a zero-filled
 * plane of (w_i + 2) * (h_i + 2) samples, h_{i+1} = (h_i + 4) / 2, likewise
 * w. 0, or QX_STATUS_ALLOC with *pyramid = NULL and nothing allocated. */
QX_API int32_t InitializePyramid(int32_t ***pyramid, int32_t levels,
                                 int32_t h0, int32_t w0);
QX_API void ReleasePyramid(int32_t **pyramid, int32_t levels);

/* Line accessors of a plane with row stride `stride` samples; nothing
 * happens for count <= 0. */
QX_API void GetRow(const int32_t *plane, int32_t stride, int32_t ignored,
                   int32_t row, int32_t *line, int32_t count);
QX_API void PutRow(int32_t *plane, int32_t stride, int32_t ignored,
                   int32_t row, const int32_t *line, int32_t count);
QX_API void GetColumn(const int32_t *plane, int32_t stride, int32_t ignored,
                      int32_t column, int32_t *line, int32_t count);
QX_API void PutColumn(int32_t *plane, int32_t stride, int32_t ignored,
                      int32_t column, const int32_t *line, int32_t count);

/* Halving: ceil(n/2) samples, pair means rounded, an odd last sample carried
 * over. filter and taps are not used. */
QX_API void Reduce1D(const int32_t *input, int32_t n, int32_t *output,
                     const int32_t *filter, int32_t taps);
/* Doubling of n samples into exactly m (2n - 1, 2n or 2n + 1) with a filter
 * of `taps` coefficients in 1/256 units. */
QX_API void Expand1D(const int32_t *input, int32_t n, int32_t *output,
                     const int32_t *filter, int32_t taps, int32_t m);

/* In-place halving of the width x height plane (row stride `stride`) to
 * max((width + 1) / 2, 1) x max((height + 1) / 2, 1) at its top left. The
 * temporary plane needs height * ((stride + 1) / 2) samples. 0 (also for an
 * empty plane, which is left alone), or QX_STATUS_REG_NULL (20) when a line
 * buffer cannot be allocated or the plane or temporary plane is missing. */
QX_API int32_t Reduce2DBy2(int32_t *plane, int32_t width, int32_t height,
                           int32_t *temp, const int32_t *filter, int32_t taps,
                           int32_t ignored, int32_t stride, int32_t exitFlag);
/* In-place doubling of the width x height plane to width2 x height2 (the
 * finer level's size). The temporary plane needs height * stride samples.
 * 0 (also for empty sizes, nothing done), or 20 when a line buffer cannot
 * be allocated or a plane or the filter is missing. */
QX_API int32_t Expand2DBy2(int32_t *plane, int32_t width, int32_t height,
                           int32_t *temp, const int32_t *filter, int32_t taps,
                           int32_t width2, int32_t height2, int32_t stride,
                           int32_t exitFlag);

/* Record of one row or column worker of Reduce2DBy2 / Expand2DBy2. */
typedef struct PyramidPassJob {
  int32_t si_inLength;     /* samples along the line (input)               */
  int32_t si_outLength;    /* samples along the line (output)              */
  int32_t si_first;        /* first row (row workers) or column            */
  int32_t si_last;         /* one past the last                            */
  const int32_t *pi_in;    /* plane read                                   */
  int32_t *pi_out;         /* plane written                                */
  int32_t si_stride;       /* S of the caller's plane                      */
  const int32_t *pi_filter;
  int32_t si_taps;
  int32_t *pi_lineIn;      /* column workers: gathered column              */
  int32_t *pi_lineOut;     /* column workers: result before the scatter    */
  int32_t si_exitThread;   /* no effect on results                         */
} PyramidPassJob;

QX_API void *v_run_Reduce2D_Row(void *record);
QX_API void *v_run_Reduce2D_Col(void *record);
QX_API void *v_run_Expand2D_Row(void *record);
QX_API void *v_run_Expand2D_Col(void *record);

/* ------------------------------------------------------------------------ */
/* Fusion: statistics, weight maps, diffusion                                */
/* ------------------------------------------------------------------------ */

/* Luma statistics. */
typedef struct MinMaxJob {
  int32_t si_count;          /* samples of this quarter                     */
  const uint16_t *pus_data;  /* first sample of this quarter                */
  int32_t si_max;            /* out; 0 before the worker starts             */
  int32_t si_min;            /* out; 0x40000000 before the worker starts    */
  int32_t si_index;          /* quarter 0..3                                */
  int32_t si_mean;           /* out: 256 x mean of (s >> 8)                 */
} MinMaxJob;

/* Minimum, maximum and mean (on the luma x 256 scale) of count samples, over
 * four quarters of count >> 2 samples. 0; QX_STATUS_NULLPTR for a NULL
 * buffer, QX_STATUS_BADPARAM for a negative count (outputs untouched).
 * Nothing past sample count - 1 is read; a quarter of fewer than 256
 * samples contributes a mean of 0. */
QX_API int32_t si_FindMinMax(const uint16_t *samples, int32_t *min,
                             int32_t *max, int32_t *mean, int32_t count);
QX_API void *v_run_FindMinMax(void *record);
/* Rescales a * b samples in place to 0..256 (from the range of samples 2..n).
 * With no range (all examined samples equal and not positive, or n = 1)
 * every sample becomes 0. */
QX_API void v_Normalize2D(int32_t *plane, int32_t a, int32_t b);

/* Weight diffusion across pyramid levels held in the map's own plane
 * (stride psi_cols[0]). */
typedef struct DiffusionJob {
  int32_t **ppi_map;        /* handle; NULL: nothing to do                  */
  int32_t *psi_cols;        /* level widths, [0] = map width                */
  int32_t *psi_rows;        /* level heights                                */
  int32_t *pi_temp;         /* temporary plane of reduce / expand           */
  uint8_t *pub_flags;       /* 0 where the undiffused weight was not > 0    */
  uint8_t *pub_motion;      /* 0 none, 1 se, 2 ae, 3 le region              */
  const int32_t *pi_reduceFilter;
  int32_t si_reduceTaps;
  const int32_t *pi_expandFilter;
  int32_t si_expandTaps;
  int32_t si_levels;        /* levels used, 1..si_depth                     */
  int32_t si_depth;         /* pyramid depth of the capture                 */
  int32_t si_ownMode;       /* mask value this map owns; selects the blend  */
  int32_t si_otherMode1;
  int32_t si_otherMode2;
  int32_t si_maskCount;     /* 0: no motion mask                            */
  int32_t si_exitThread;    /* no effect on results                         */
} DiffusionJob;

/* Thread body or plain call; returns NULL. A copy plane or pyramid pass
 * that cannot be had leaves the map part way (the HDR weight map checks
 * its own diffusions and reports 2). */
QX_API void *v_performDiffusion(void *record);

/* Record of one band of the HDR weight workers. */
typedef struct WeightMapJob {
  uint8_t *pub_le;
  uint8_t *pub_se;
  uint8_t *pub_ae;
  int32_t *pi_weightB;      /* NULL when le is not used                     */
  int32_t *pi_weightS;
  int32_t *pi_weightA;
  uint8_t *pub_flagB;
  uint8_t *pub_flagS;
  uint8_t *pub_flagA;
  uint8_t *pub_motion;
  int32_t si_rowStart;      /* frame rows [start, end)                      */
  int32_t si_rowEnd;
  int32_t si_width;
  int32_t si_height;
  int32_t si_mapWidth;
  int32_t si_mapHeight;
  int32_t si_bpp;           /* bytes per luma sample                        */
  int32_t si_ystart;
  int32_t si_sigma;         /* blend of the short-exposure curves, 0..64    */
  int32_t si_shift;         /* long-exposure attenuation shift, 0..4        */
  int32_t si_countA;        /* out: A > 256                                 */
  int32_t si_countB;        /* out: B != 0                                  */
  int32_t si_exitThread;
  int32_t si_countBright;   /* out: weighted luma >= 241                    */
} WeightMapJob;

/* Record of one renormalisation worker: entries [si_first, si_last). */
typedef struct RenormJob {
  int32_t *pi_weightB;      /* NULL: two maps only                          */
  int32_t *pi_weightS;
  int32_t *pi_weightA;
  int32_t si_first;
  int32_t si_last;
} RenormJob;

QX_API void *v_run_createweightmap(void *record);
QX_API void *v_run_renormalize(void *record);

/* Set to 0 by every HDR weight map; nothing reads it. */
extern QX_API int32_t g_si_processmid;

/* HDR weight maps A (ae) and B (le, may be NULL) of (H/4) x (W/4) entries,
 * 1024 = full weight, se gets the rest. A and B are one-level pyramid
 * handles. depth is L + 1 of the fusion driver; low, mid, high the mean
 * lumas; record1 and record2 get their pub_frame1 and pub_frame2 exchanged.
 * Without scrap memory `out` is working memory of at least W * H bytes
 * (the driver's 2 * W * H destination, 4-byte aligned): the temporary
 * planes sit at out and at out + W * H / 2 (rounded up to a multiple of 4).
 * With out NULL the work buffers are carved from g_pub_MemoryBlock at
 * g_si_MemCount and given back.
 * Returns 0, QX_STATUS_NOMEM, or QX_STATUS_NULLPTR for a missing map,
 * frame or working memory.
 *
 * Scrap memory needed by a W x H capture (Hq = H / 4, Wq = W / 4, bytes).
 * The work buffers are carved at the cursor in the order PB, PA, M (E bytes
 * each), S (4 * E, aligned to 4), PS (E), column and row flags (2 * max(W, H)
 * each, aligned to 2); the temporary planes sit at the cursor aligned to 4:
 *   maps  = 8 * Hq * (Wq + 1)                (A and B, at offset 0)
 *   E     = (Hq + 1) * (Wq + 1)
 *   T     = 4 * Hq * ((Wq + 1) / 2)          (one reduce / expand plane)
 *   D     = where the diffusion planes start: maps + 8 * E plus at most
 *           6 bytes of alignment
 *   G     = 2 * Wq * Wq rounded up to a multiple of 4 when that is >= T and
 *           D + G + T <= 2 * W * H, else T (offset between the temporary
 *           planes of the S and the A/B diffusions, which may run at once:
 *           they never overlap, however tall the frame)
 *   P_map = maps + 8 * E + 7 + max(4 * max(W, H), G) + T  (this stage's peak;
 *           the motion-mask blur uses one plane after the flags)
 *   total = max(F_I, 2 * W * H, maps + 4 * R * W, P_map)
 * with F_I the input frame size and R the driver's band height (the
 * compensation destination, the two fused-luma bands after the maps, and
 * the gathered fused luma). For sizes accepted by QX_Run (multiples of 4,
 * 128..5472) the total is 2 * W * H. */
QX_API int32_t v_CreateWeightMap_hdr(int32_t **A, int32_t ignored,
                                     int32_t **B, uint8_t *out, uint8_t *se,
                                     uint8_t *ae, uint8_t *le, int32_t W,
                                     int32_t H, int32_t depth, int32_t low,
                                     int32_t mid, int32_t high,
                                     HdrBandJob *record1, HdrBandJob *record2);

/* Two-frame weight map A (first frame against second), sampled as packed
 * frames, so both must hold 2 * W * H bytes; out (at least W * H / 2 bytes)
 * is the temporary plane. Returns 0, or QX_STATUS_REG_NULL when a pyramid
 * pass cannot get its line buffers. */
QX_API int32_t v_CreateWeightMap_fus(int32_t **A, uint8_t *out, uint8_t *first,
                                     uint8_t *second, uint8_t *third, int32_t W,
                                     int32_t H, int32_t depth, int32_t low,
                                     int32_t mid, int32_t high);
/* Checks that a pyramid for the frame can be allocated; no output. 0, the
 * pyramid's allocation status, or QX_STATUS_BADPARAM for a size below 1. */
QX_API int32_t QXFUS_FNF_Run(uint8_t *out, uint8_t *first, uint8_t *second,
                             int32_t H, int32_t W);

/* ------------------------------------------------------------------------ */
/* Fusion: alignment compensation and driver                                 */
/* ------------------------------------------------------------------------ */

/* Alignment compensation.
 * Worker (an HdrBandJob): writes si_rows rows of the source band pub_Img,
 * displaced by psi_offsetindex_w (dx per frame row) and psi_offsetindex_h
 * (dy per frame column), into pus_fused (as bytes, same layout). Luma moves
 * by whole pixels; chroma in steps of 4 pixels (8 in the interior of planar
 * layouts), so it is coarsened even when nothing moved. Positions are
 * clamped into the frame whatever the offsets. Returns nullptr. */
QX_API void *run_Compensate_Offset(void *record);
/* Whole-frame compensation in eight bands through `destination` (a frame of
 * the same size), copied back over `source` at the end. Every band reads the
 * untouched source; the top band clamps at row 0, the bottom band at row
 * height - 1. The plane offsets come from format, width and height (not from
 * the process-wide ones). horizontal holds one entry per row (height),
 * vertical one per column (width). Unknown formats change nothing.
 * Returns 0. */
QX_API int32_t si_CompensateImageOffset(uint8_t *destination, uint8_t *source,
                                        int32_t *horizontal, int32_t *vertical,
                                        int32_t height, int32_t width,
                                        int32_t format);

/* ------------------------------------------------------------------------ */
/* Fusion driver and secondary entry points                                  */
/* ------------------------------------------------------------------------ */

/* Fuses one registered capture: compensates se and le by the offset tables,
 * builds weight maps A and B, tone-maps into the result and, in the strong
 * and medium modes, sharpens it. out NULL selects scrap mode (working memory
 * g_pub_MemoryBlock, at least 2*W*H bytes, four workers only; the result is
 * left in se). Otherwise out holds at least 2*W*H bytes and receives the
 * result in format outFormat. le may be NULL (two frames). ae is only read.
 * Two workers split the frame at R = H / 2 rounded up to a multiple of 4
 * and band 2's weights start at map row R / 4.
 * 0; 21 when a band record cannot be allocated; 2 when a map handle cannot
 * be allocated in scrap mode; a pyramid or weight-map code (also from the
 * weight map of the one-map path); 4 when only one
 * weight map exists (mode other than 3, le NULL or equal to ae, or the auto
 * mean not below the long mean) or se/ae is NULL or scrap mode has no scrap
 * memory; 3 for sizes whose bands cannot be laid out, an unknown format, or
 * scrap mode with two workers. */
QX_API int32_t QXFUS_HDR_Run(uint8_t *out, uint8_t *se, uint8_t *ae,
                             uint8_t *le, int32_t H, int32_t W,
                             int32_t inFormat, int32_t outFormat);

/* Registration and fusion of packed YUYV frames as they are (f2 is the
 * reference); no checks, ordering or conversions: the frame means, plane
 * offsets, mode and progress state of the previous capture are used. f3 NULL
 * runs the two-frame entry. */
QX_API int32_t QXFUS_Run(uint8_t *out, uint8_t *f1, uint8_t *f2, uint8_t *f3,
                         int32_t H, int32_t W);

/* Loads each frame's si_height * si_stride bytes from the file (a file that
 * cannot be opened is skipped; a short file fills what it holds and leaves
 * the rest of the frames as they were), then returns QX_Run's result. */
QX_API int32_t QX_Run_YUYVSim(QX_Handle *handle, const QX_Tuning *tuning,
                              QX_ImageBuffer **frames, int32_t count,
                              QX_ImageBuffer *out, int32_t ignored,
                              const char *path, QX_ProgressCallback callback,
                              int32_t appdata);

/* Registration and fusion of three 4608 x 3456 YUYV frames read one after
 * the other from the file; writes the result to "/data/16MP_out.yuv" and
 * scales it into out's buffer (when it has one). out's fields are restored.
 * 0; 2 when a buffer cannot be allocated; 4 when out is NULL or the file
 * cannot be opened (nothing allocated, out untouched); 3 when the file holds
 * less than three frames (everything released, out restored). */
QX_API int32_t QX_Simulate16MB(const char *path, QX_ImageBuffer *out);

#define QX_SIM16_WIDTH 4608
#define QX_SIM16_HEIGHT 3456

/* Nearest-sample resampling of a packed YUYV frame (bytes per row and rows of
 * destination and source). Luma comes from luma, each chroma byte from a
 * chroma byte of the same kind; samples are taken inside the sampled source
 * row. Only whole 4-byte pairs of a destination row are written. */
QX_API void v_ScaleBilinear(uint8_t *destination, const uint8_t *source,
                            int32_t destinationRowBytes,
                            int32_t destinationRows, int32_t sourceRowBytes,
                            int32_t sourceRows);

/* The byte at column x, row y (truncated toward zero, clamped into the
 * plane; NaN counts as 0). 0 for a NULL plane or an empty size. */
QX_API uint8_t FetchBilinear(const uint8_t *plane, int32_t width,
                             int32_t height, float x, float y);

/* ------------------------------------------------------------------------ */
/* Tone mapping                                                              */
/* ------------------------------------------------------------------------ */

/* The two per-pixel steps of a fusion, run as band workers on HdrBandJob
 * records (one per band) and returning nullptr. Neither reports a status: a
 * record it does not handle ends the worker without writing.
 *
 * Widths: any even width >= 4 is processed in full. A row is walked in
 * groups of 8 pixels (16 in planar YU16); a last group that the row does not
 * fill is processed for its own pixels only, with the same arithmetic, so no
 * worker reads or writes past a row or a band. Weight columns are looked up
 * inside the row (for widths that are not multiples of 4 the last pixels
 * use the last column). QX_Run itself only accepts multiples of
 * QX_DIMENSION_MULTIPLE.
 *
 * run_tmo_step1: fuses the frames in pub_frame1 (weighted by pi_weightA),
 * pub_frame3 (pi_weightB) and pub_frame2 (the rest) into pus_fused (luma x
 * 256, si_width values per row) and writes the fused chroma over the chroma
 * of pub_frame2. The maps hold si_width / 4 entries per row and at least
 * (si_rows + 3) / 4 rows from the band's pointer (4 x 4 pixel blocks).
 * Fused chroma bytes saturate to 0..255. Handled si_fmt_in: 1, 4..9; for the
 * planar and 4:2:0 codes si_thread must be 1..4 (it locates the band's
 * chroma). Odd widths, widths below 4 and NULL pointers end the worker.
 *
 * run_tmo_step2: tone curve (strong and medium modes), contrast stretch and
 * chroma saturation of one band, written in the output layout (NV16 input
 * with YUYV output is packed into pus_fused; planar input with 4:2:0 output
 * goes to pub_frame3). A flat frame (stretched range <= 0) is not
 * stretched: the luma is the toned value >> 8. Values below si_lummin
 * stretch to 0; the stretch products are unsigned 32-bit.
 * It logs its parameters first; then odd widths, NULL buffers and, for the
 * planar and 4:2:0 codes, si_thread outside 1..4 end it without writing. */
QX_API void *run_tmo_step1(void *record);
QX_API void *run_tmo_step2(void *record);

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
 * place, with a strength taken from ui_midmean. Returns nullptr. It reads
 * its band straight from the frame, so bands that overlap (the detail
 * stage's R + 2 rows) must not run it at the same time: the fusion driver
 * runs them through tarvex::RunUnsharpMaskingStage (detail/unsharp.h),
 * which copies the shared rows first so the result equals one pass over the
 * whole frame, whatever the number of workers. */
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
 * 7, 8; other formats, UYVY included, leave dst untouched). Rows 2..H-3,
 * luma samples 4..W-5 are written (and, for YUYV, their chroma copied). */
QX_API void v_UnsharpYUV1(const uint8_t *src, uint8_t *dst, int32_t width,
                          int32_t height, int32_t strength, int32_t format);

#ifdef __cplusplus
}
#endif

#endif /* TARVEX_H */
