/*
 * Turns a packed YUY2 picture into a 640 x 480 JPEG without passing through RGB. pick() copies the
 * chosen samples into three planes held by the object, and encode() hands those planes to libjpeg
 * as they are and keeps the finished file for bytes(). The caller supplies the tables of source
 * columns and rows, and calls pick() before each encode(), which otherwise compresses the previous
 * planes again. The camera's buffer is needed only during pick().
 */
#pragma once
// The floor for recording a raw YUY2 camera: libjpeg fed only the used YUY2
// samples as 4:2:0 planes at quality 80, no conversion to RGB at all.

#include <jpeglib.h>

#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vardeno::bench {

class RawJpegFloor {
  public:
    static constexpr int kOutWidth = 640;
    static constexpr int kOutHeight = 480;

    RawJpegFloor() {
        y_.resize(static_cast<std::size_t>(kOutWidth) * kOutHeight);
        // Chroma is halved both ways: 320 x 240 = 76800 samples against 307200 of luma.
        cb_.resize(y_.size() / 4);
        cr_.resize(y_.size() / 4);
    }

    // Picks the samples nearest each output pixel of a packed YUY2 picture `width`
    // pixels wide with rows `stride` bytes apart; chroma from the top-left of each 2 x 2.
    void pick(int width, std::size_t stride, const std::vector<int>& columns,
              const std::vector<int>& rows, const std::uint8_t* data) {
        (void)width;
        for (int j = 0; j < kOutHeight; ++j) {
            const std::uint8_t* line =
                data + static_cast<std::size_t>(rows[static_cast<std::size_t>(j)]) * stride;
            std::uint8_t* out = y_.data() + static_cast<std::size_t>(j) * kOutWidth;
            for (int i = 0; i < kOutWidth; ++i) {
                out[i] = line[static_cast<std::size_t>(columns[static_cast<std::size_t>(i)]) * 2];
            }
            if (j % 2 == 0) {
                std::uint8_t* cb = cb_.data() + static_cast<std::size_t>(j / 2) * (kOutWidth / 2);
                std::uint8_t* cr = cr_.data() + static_cast<std::size_t>(j / 2) * (kOutWidth / 2);
                for (int i = 0; i < kOutWidth / 2; ++i) {
                    // Two pixels share four bytes: Y, Cb, Y, Cr. Source column 5 lies in pair 2,
                    // which starts at byte 8, so its Cb is byte 9 and its Cr byte 11.
                    const std::size_t pair =
                        static_cast<std::size_t>(columns[static_cast<std::size_t>(2 * i)] / 2) * 4;
                    cb[i] = line[pair + 1];
                    cr[i] = line[pair + 3];
                }
            }
        }
    }

    // The JPEG file's size; 0 when libjpeg failed.
    std::size_t encode() {
        jpeg_compress_struct info{};
        Failure failure;
        info.err = jpeg_std_error(&failure.manager);
        // libjpeg's own error_exit ends the process; this one jumps back to the setjmp below,
        // which must be passed before the first call that can fail.
        failure.manager.error_exit = Fail;
        unsigned char* out = nullptr;
        unsigned long size = 0;
        if (setjmp(failure.jump) != 0) {
            jpeg_destroy_compress(&info);
            std::free(out);
            return 0;
        }
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &out, &size);
        info.image_width = kOutWidth;
        info.image_height = kOutHeight;
        info.input_components = 3;
        info.in_color_space = JCS_YCbCr;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 80, TRUE);
        // Raw input skips libjpeg's colour conversion and downsampling, so the sampling factors
        // below must describe the planes exactly as pick() filled them.
        info.raw_data_in = TRUE;
        info.comp_info[0].h_samp_factor = 2;
        info.comp_info[0].v_samp_factor = 2;
        info.comp_info[1].h_samp_factor = 1;
        info.comp_info[1].v_samp_factor = 1;
        info.comp_info[2].h_samp_factor = 1;
        info.comp_info[2].v_samp_factor = 1;
        jpeg_start_compress(&info, TRUE);
        std::array<JSAMPROW, 16> yRows{};
        std::array<JSAMPROW, 8> cbRows{};
        std::array<JSAMPROW, 8> crRows{};
        std::array<JSAMPARRAY, 3> planes{yRows.data(), cbRows.data(), crRows.data()};
        // Each call takes one row of 16 x 16 blocks: 16 luma lines and 8 of each chroma plane. 480
        // divides into 30 such steps with no remainder; at row 16 the chroma lines start at 8.
        for (int row = 0; row < kOutHeight; row += 16) {
            for (int k = 0; k < 16; ++k) {
                yRows[static_cast<std::size_t>(k)] =
                    y_.data() + static_cast<std::size_t>(row + k) * kOutWidth;
            }
            for (int k = 0; k < 8; ++k) {
                const auto offset = static_cast<std::size_t>(row / 2 + k) * (kOutWidth / 2);
                cbRows[static_cast<std::size_t>(k)] = cb_.data() + offset;
                crRows[static_cast<std::size_t>(k)] = cr_.data() + offset;
            }
            jpeg_write_raw_data(&info, planes.data(), 16);
        }
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        // libjpeg allocated this buffer and leaves freeing it to the caller, hence the copy first.
        bytes_.assign(out, out + size);
        std::free(out);
        return size;
    }

    // The last successful encode()'s file; a failed one leaves it unchanged.
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    struct Failure {
        // Must stay the first member, because Fail turns libjpeg's pointer to the manager back
        // into a pointer to the whole Failure.
        jpeg_error_mgr manager{};
        std::jmp_buf jump{};
    };

    static void Fail(j_common_ptr info) {
        std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1);
    }

    std::vector<std::uint8_t> y_;
    std::vector<std::uint8_t> cb_;
    std::vector<std::uint8_t> cr_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vardeno::bench
