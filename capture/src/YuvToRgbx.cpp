#include "YuvToRgbx.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vardeno::capture::detail {

namespace {

// A colour matrix in doubles, built step by step as GStreamer's converter builds
// it: the same products summed in the same order, so that rounding it to the
// converter's fixed point gives the same integers.
using Matrix = std::array<std::array<double, 4>, 4>;

Matrix Identity() {
    Matrix m{};
    for (std::size_t i = 0; i < 4; ++i) {
        m[i][i] = 1.0;
    }
    return m;
}

Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix product{};
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            double sum = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                sum += a[i][k] * b[k][j];
            }
            product[i][j] = sum;
        }
    }
    return product;
}

void Offset(Matrix& m, double a1, double a2, double a3) {
    Matrix a = Identity();
    a[0][3] = a1;
    a[1][3] = a2;
    a[2][3] = a3;
    m = Multiply(a, m);
}

void Scale(Matrix& m, double a1, double a2, double a3) {
    Matrix a = Identity();
    a[0][0] = a1;
    a[1][1] = a2;
    a[2][2] = a3;
    m = Multiply(a, m);
}

void YCbCrToRgb(Matrix& m, double kr, double kb) {
    const double kg = 1.0 - kr - kb;
    const Matrix k = {{
        {1., 0., 2 * (1 - kr), 0.},
        {1., -2 * kb * (1 - kb) / kg, -2 * kr * (1 - kr) / kg, 0.},
        {1., 2 * (1 - kb), 0., 0.},
        {0., 0., 0., 1.},
    }};
    m = Multiply(k, m);
}

// The converter's 8-bit arithmetic: a byte less 128, as a signed byte repeated
// into both halves of a 16-bit word...
int Splat(int byte) {
    const auto low = static_cast<std::uint16_t>((byte - 128) & 0xFF);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low << 8 | low));
}

// ...times a coefficient, of which the high 16 bits are kept (rounded down).
int MulHigh(int word, int coefficient) {
    return (word * coefficient) >> 16;
}

struct Span {
    int low = 0;
    int high = 0;
};

Span SpanOf(const std::array<int, 256>& shares) {
    const auto [low, high] = std::minmax_element(shares.begin(), shares.end());
    return {*low, *high};
}

Span Sum(Span a, Span b) {
    return {a.low + b.low, a.high + b.high};
}

}  // namespace

std::optional<YuvToRgbx> YuvToRgbx::make(const GstVideoInfo& in, const GstVideoInfo& out) {
    const GstVideoFormatInfo* unpacked = gst_video_format_get_info(in.finfo->unpack_format);
    const GstVideoFormatInfo* packed = gst_video_format_get_info(out.finfo->unpack_format);
    if (unpacked == nullptr || packed == nullptr ||
        GST_VIDEO_FORMAT_INFO_FORMAT(unpacked) != GST_VIDEO_FORMAT_AYUV ||
        GST_VIDEO_FORMAT_INFO_FORMAT(packed) != GST_VIDEO_FORMAT_ARGB) {
        return std::nullopt;
    }
    gdouble kr = 0;
    gdouble kb = 0;
    if (!gst_video_color_matrix_get_Kr_Kb(in.colorimetry.matrix, &kr, &kb)) {
        return std::nullopt;  // the converter then only rescales the components
    }

    // The caps' range to [0, 1], YCbCr to R'G'B', [0, 1] to the output's range,
    // then to 8 bits of fraction: the converter's steps and casts, one for one.
    std::array<gint, GST_VIDEO_MAX_COMPONENTS> offset{};
    std::array<gint, GST_VIDEO_MAX_COMPONENTS> scale{};
    Matrix m = Identity();
    gst_video_color_range_offsets(in.colorimetry.range, unpacked, offset.data(), scale.data());
    Offset(m, -offset[0], -offset[1], -offset[2]);
    Scale(m, 1 / static_cast<float>(scale[0]), 1 / static_cast<float>(scale[1]),
          1 / static_cast<float>(scale[2]));
    YCbCrToRgb(m, kr, kb);
    gst_video_color_range_offsets(out.colorimetry.range, packed, offset.data(), scale.data());
    Scale(m, static_cast<float>(scale[0]), static_cast<float>(scale[1]),
          static_cast<float>(scale[2]));
    Offset(m, offset[0], offset[1], offset[2]);
    constexpr float kFraction = 256.0F;
    Scale(m, kFraction, kFraction, kFraction);
    const auto fixed = [&m](std::size_t i, std::size_t j) {
        return static_cast<int>(std::rint(m[i][j]));
    };

    // The converter takes this arithmetic only for a matrix of this shape: one
    // luma coefficient, no blue in red, no red in blue. It ignores the offsets.
    if (fixed(0, 0) != fixed(1, 0) || fixed(1, 0) != fixed(2, 0) || fixed(0, 1) != 0 ||
        fixed(2, 2) != 0) {
        return std::nullopt;
    }
    const int luma = fixed(0, 0);
    const int redV = fixed(0, 2);
    const int blueU = fixed(2, 1);
    const int greenU = fixed(1, 1);
    const int greenV = fixed(1, 2);
    for (const int coefficient : {luma, redV, blueU, greenU, greenV}) {
        if (coefficient != static_cast<std::int16_t>(coefficient)) {
            return std::nullopt;
        }
    }

    YuvToRgbx arithmetic;
    arithmetic.coefficients_ = {static_cast<std::int16_t>(luma), static_cast<std::int16_t>(redV),
                                static_cast<std::int16_t>(blueU), static_cast<std::int16_t>(greenU),
                                static_cast<std::int16_t>(greenV)};
    for (std::size_t b = 0; b < 256; ++b) {
        const int word = Splat(static_cast<int>(b));
        arithmetic.luma_[b] = MulHigh(word, luma);
        arithmetic.redV_[b] = MulHigh(word, redV);
        arithmetic.blueU_[b] = MulHigh(word, blueU);
        arithmetic.greenU_[b] = MulHigh(word, greenU);
        arithmetic.greenV_[b] = MulHigh(word, greenV);
    }
    const Span lumaSpan = SpanOf(arithmetic.luma_);
    const Span red = Sum(lumaSpan, SpanOf(arithmetic.redV_));
    const Span green = Sum(Sum(lumaSpan, SpanOf(arithmetic.greenU_)), SpanOf(arithmetic.greenV_));
    const Span blue = Sum(lumaSpan, SpanOf(arithmetic.blueU_));
    const int low = std::min({red.low, green.low, blue.low});
    const int high = std::max({red.high, green.high, blue.high});
    if (low < INT16_MIN || high > INT16_MAX) {
        return std::nullopt;  // the converter's 16-bit sums would wrap
    }
    for (int& share : arithmetic.luma_) {
        share -= low;
    }
    arithmetic.clamped_.resize(static_cast<std::size_t>(high - low + 1));
    for (std::size_t k = 0; k < arithmetic.clamped_.size(); ++k) {
        const int sum = static_cast<int>(k) + low;
        arithmetic.clamped_[k] = static_cast<std::uint8_t>(std::clamp(sum, -128, 127) + 128);
    }
    return arithmetic;
}

void YuvToRgbx::convertInPlace(std::span<std::uint32_t> pixels) const {
    std::uint32_t* p = pixels.data();
    const std::size_t count = pixels.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // The converter's sequence: bytes less 128 splatted to words, high halves of
    // the products, 16-bit sums, saturation to signed bytes, back by 128.
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i bias = _mm_set1_epi16(0x80);
    const __m128i zero = _mm_setzero_si128();
    const __m128i luma = _mm_set1_epi16(coefficients_[0]);
    const __m128i redV = _mm_set1_epi16(coefficients_[1]);
    const __m128i blueU = _mm_set1_epi16(coefficients_[2]);
    const __m128i greenU = _mm_set1_epi16(coefficients_[3]);
    const __m128i greenV = _mm_set1_epi16(coefficients_[4]);
    // Byte `shift / 8` of eight pixels as the converter's words.
    const auto splat = [&](__m128i first, __m128i second, int shift) {
        const __m128i bytes =
            _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(first, _mm_cvtsi32_si128(shift)), low),
                            _mm_and_si128(_mm_srl_epi32(second, _mm_cvtsi32_si128(shift)), low));
        const __m128i less128 = _mm_xor_si128(bytes, bias);
        return _mm_or_si128(less128, _mm_slli_epi16(less128, 8));
    };
    const __m128i byteBias = _mm_set1_epi8(static_cast<char>(0x80));
    for (; i + 8 <= count; i += 8) {
        auto* at = reinterpret_cast<__m128i*>(p + i);
        const __m128i first = _mm_loadu_si128(at);
        const __m128i second = _mm_loadu_si128(at + 1);
        const __m128i wy = _mm_mulhi_epi16(splat(first, second, 0), luma);
        const __m128i wu = splat(first, second, 8);
        const __m128i wv = splat(first, second, 16);
        const __m128i r = _mm_add_epi16(wy, _mm_mulhi_epi16(wv, redV));
        const __m128i b = _mm_add_epi16(wy, _mm_mulhi_epi16(wu, blueU));
        const __m128i g = _mm_add_epi16(_mm_add_epi16(wy, _mm_mulhi_epi16(wu, greenU)),
                                        _mm_mulhi_epi16(wv, greenV));
        const __m128i rg = _mm_xor_si128(_mm_packs_epi16(r, g), byteBias);  // r0..r7 g0..g7
        const __m128i bb = _mm_xor_si128(_mm_packs_epi16(b, b), byteBias);  // b0..b7 twice
        const __m128i rgPairs = _mm_unpacklo_epi8(rg, _mm_unpackhi_epi64(rg, rg));
        const __m128i bZero = _mm_unpacklo_epi8(bb, zero);
        _mm_storeu_si128(at, _mm_unpacklo_epi16(rgPairs, bZero));      // r g b 0, pixels 0-3
        _mm_storeu_si128(at + 1, _mm_unpackhi_epi16(rgPairs, bZero));  // pixels 4-7
    }
#endif
    for (; i < count; ++i) {
        const std::uint32_t yuv = p[i];
        p[i] = (*this)(static_cast<std::uint8_t>(yuv), static_cast<std::uint8_t>(yuv >> 8),
                       static_cast<std::uint8_t>(yuv >> 16));
    }
}

}  // namespace vardeno::capture::detail
