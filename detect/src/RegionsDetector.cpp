#include "detect/RegionsDetector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace vardeno::detect {
namespace {

constexpr int kColumns = RegionsDetector::kCellsX * RegionsDetector::kPerCellX;
constexpr int kRows = RegionsDetector::kCellsY * RegionsDetector::kPerCellY;
constexpr int kCells = RegionsDetector::kCellsX * RegionsDetector::kCellsY;
constexpr int kPerCell = RegionsDetector::kPerCellX * RegionsDetector::kPerCellY;

// A pixel is off when its residual exceeds this many times the cell's noise; with
// Gaussian noise one in 370 is. A cell has changed with this many off pixels: ten
// of 64 by chance practically never happen, while an object a tenth of a cell
// wide and tall enough covers them.
constexpr float kSigmas = 3.0F;
constexpr int kOffPixels = 10;
// The global light's model is trusted to within this share of the change it
// predicts for a pixel: a camera clips each colour on its own and bends its curve
// near the ends. A change the cell's own fit has to explain gets no such allowance.
constexpr float kModelError = 0.25F;
// The least noise a cell is given: quantisation, and the grain of a camera that
// smooths its picture.
constexpr float kNoiseFloor = 1.0F;
// How fast the noise follows a still cell, and the reference a cell (slowly where
// something changed, so that an object standing still joins the scene in some
// ten seconds at five frames a second).
constexpr float kNoiseRate = 0.05F;
constexpr float kFollowStill = 0.2F;
constexpr float kFollowChanged = 0.02F;
// A cell lit anew: its luma against the global prediction at least this much
// brighter, or darker by its inverse. A changed cell next to such a cell that did
// not change is the edge of that light (a shadow, a patch of sun), not motion: in
// one frame's luma a sharp edge of light and the edge of a flat object look alike,
// and an object's own surroundings keep their light.
constexpr float kRelit = 1.15F;
// A cell counts as relit for this many frames: the reference takes up the new light
// of the unchanged cells faster than that of the edge's cells.
constexpr int kRelitFrames = 15;
// Keeps dark cells' ratios out of their noise, in levels.
constexpr float kRatioBase = 10.0F;
// The noise is learned only from frames where at most this share of cells changed.
constexpr double kStillPercent = 2.0;
// The gain a cell may have against the global fit and still be only light: a deep
// shadow to strong sun. Outside it (a dark coat over a lit wall) it is a change.
constexpr float kGainLow = 0.35F;
constexpr float kGainHigh = 3.0F;

struct Line {
    double a = 1.0;
    double b = 0.0;
};

// Least squares of y on x over the cells in use; a flat scene (no spread in x)
// is fitted by its offset alone.
Line LeastSquares(const std::vector<float>& x, const std::vector<float>& y,
                  const std::vector<char>& use) {
    double n = 0.0;
    double sx = 0.0;
    double sy = 0.0;
    double sxx = 0.0;
    double sxy = 0.0;
    for (std::size_t c = 0; c < x.size(); ++c) {
        if (use[c] != 0) {
            n += 1.0;
            sx += x[c];
            sy += y[c];
            sxx += static_cast<double>(x[c]) * x[c];
            sxy += static_cast<double>(x[c]) * y[c];
        }
    }
    if (n < 1.0) {
        return {};
    }
    const double spread = n * sxx - sx * sx;
    if (n < 2.0 || spread < n * n) {  // the cells' means vary by less than a level
        return {1.0, (sy - sx) / n};
    }
    // Light scales a scene, it never inverts it: a negative gain is no light.
    const double a = std::clamp((n * sxy - sx * sy) / spread, 0.1, 10.0);
    return {a, (sy - a * sx) / n};
}

double AbsoluteResidual(const Line& line, float x, float y) {
    return std::abs(static_cast<double>(y) - (line.a * x + line.b));
}

// The median of the cells' absolute residuals.
double MedianResidual(const Line& line, const std::vector<float>& x, const std::vector<float>& y,
                      const std::vector<bool>& masked, std::vector<float>& scratch) {
    scratch.clear();
    for (std::size_t c = 0; c < x.size(); ++c) {
        if (!masked[c]) {
            scratch.push_back(static_cast<float>(AbsoluteResidual(line, x[c], y[c])));
        }
    }
    if (scratch.empty()) {
        return 0.0;
    }
    const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
    std::nth_element(scratch.begin(), middle, scratch.end());
    return *middle;
}

// From a first line, refitted three times on the cells near it: 2.5 times the
// spread that the median residual estimates (1.4826 x it, for Gaussian residuals).
Line Trimmed(Line line, const std::vector<float>& x, const std::vector<float>& y,
             const std::vector<bool>& masked, std::vector<char>& use, std::vector<float>& scratch) {
    for (int pass = 0; pass < 3; ++pass) {
        const double limit =
            2.5 * std::max(1.4826 * MedianResidual(line, x, y, masked, scratch), 1.0);
        for (std::size_t c = 0; c < x.size(); ++c) {
            use[c] = !masked[c] && AbsoluteResidual(line, x[c], y[c]) <= limit ? 1 : 0;
        }
        line = LeastSquares(x, y, use);
    }
    return line;
}

// The global light, robust to what moves and to light that falls on part of the
// picture only: least squares over all cells starts one fit, the median gain and
// offset another (least squares is pulled off by a third of the cells changing, the
// medians are not); each is refitted on the cells near it, and the one nearer to
// most cells (the smaller median residual) is the light.
Line RobustFit(const std::vector<float>& x, const std::vector<float>& y,
               const std::vector<bool>& masked, std::vector<float>& scratch) {
    std::vector<char> use(x.size());
    for (std::size_t c = 0; c < x.size(); ++c) {
        use[c] = masked[c] ? 0 : 1;
    }
    const Line fromSquares = Trimmed(LeastSquares(x, y, use), x, y, masked, use, scratch);

    scratch.clear();
    for (std::size_t c = 0; c < x.size(); ++c) {
        if (!masked[c] && x[c] >= 8.0F) {  // a dark cell's ratio is mostly noise
            scratch.push_back(y[c] / x[c]);
        }
    }
    Line fromMedians;
    if (!scratch.empty()) {
        const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
        std::nth_element(scratch.begin(), middle, scratch.end());
        fromMedians.a = std::clamp(static_cast<double>(*middle), 0.1, 10.0);
    }
    scratch.clear();
    for (std::size_t c = 0; c < x.size(); ++c) {
        if (!masked[c]) {
            scratch.push_back(static_cast<float>(y[c] - fromMedians.a * x[c]));
        }
    }
    if (!scratch.empty()) {
        const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
        std::nth_element(scratch.begin(), middle, scratch.end());
        fromMedians.b = *middle;
    }
    fromMedians = Trimmed(fromMedians, x, y, masked, use, scratch);

    return MedianResidual(fromMedians, x, y, masked, scratch) <
                   MedianResidual(fromSquares, x, y, masked, scratch)
               ? fromMedians
               : fromSquares;
}

// Where a picked pixel lies in its cell, from -1 to 1 across and down.
float Across(int n) {
    return (static_cast<float>(n % RegionsDetector::kPerCellX) -
            0.5F * (RegionsDetector::kPerCellX - 1)) /
           (0.5F * (RegionsDetector::kPerCellX - 1));
}
float Down(int n) {
    return (static_cast<float>(n / RegionsDetector::kPerCellX) -
            0.5F * (RegionsDetector::kPerCellY - 1)) /
           (0.5F * (RegionsDetector::kPerCellY - 1));
}

// A cell's own light against the global prediction: an offset and a gain that may
// change linearly across the cell (the soft edge of a shadow or of a band of sun),
// the gain within kGainLow..kGainHigh of the global one at every corner.
struct CellLight {
    float offset = 0.0F;
    float gain = 0.0F;  // added to the global gain of 1
    float gainAcross = 0.0F;
    float gainDown = 0.0F;

    // What the light adds to the prediction of pixel n, q its prediction less the
    // cell's mean one; the result is clipped as the camera clips.
    float at(int n, float q, float predicted) const {
        const float added = offset + (gain + gainAcross * Across(n) + gainDown * Down(n)) * q;
        return std::clamp(predicted + added, 0.0F, 255.0F) - predicted;
    }
    bool withinBounds() const {
        for (const float corner : {gain + gainAcross + gainDown, gain + gainAcross - gainDown,
                                   gain - gainAcross + gainDown, gain - gainAcross - gainDown}) {
            if (corner < kGainLow - 1.0F || corner > kGainHigh - 1.0F) {
                return false;
            }
        }
        return true;
    }
};

// Least squares of the residuals on 1, q, q x across and q x down (normal equations,
// Gaussian elimination); where that is out of bounds or cannot be solved, one gain
// for the whole cell, brought into bounds.
CellLight FitCellLight(const float* predicted, const float* residual, float meanP, float meanE) {
    double m[4][5] = {};
    for (int n = 0; n < kPerCell; ++n) {
        const double q = predicted[n] - meanP;
        const double x[4] = {1.0, q, q * Across(n), q * Down(n)};
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                m[i][j] += x[i] * x[j];
            }
            m[i][4] += x[i] * residual[n];
        }
    }
    // A cell of almost one level gives the gains no hold: below a level of spread.
    bool solved = m[1][1] >= kPerCell;
    for (int col = 0; col < 4 && solved; ++col) {
        int pivot = col;
        for (int row = col + 1; row < 4; ++row) {
            if (std::abs(m[row][col]) > std::abs(m[pivot][col])) {
                pivot = row;
            }
        }
        if (std::abs(m[pivot][col]) < 1e-9) {
            solved = false;
            break;
        }
        std::swap(m[col], m[pivot]);
        for (int row = 0; row < 4; ++row) {
            if (row != col) {
                const double factor = m[row][col] / m[col][col];
                for (int k = col; k < 5; ++k) {
                    m[row][k] -= factor * m[col][k];
                }
            }
        }
    }
    if (solved) {
        const CellLight light{
            static_cast<float>(m[0][4] / m[0][0]), static_cast<float>(m[1][4] / m[1][1]),
            static_cast<float>(m[2][4] / m[2][2]), static_cast<float>(m[3][4] / m[3][3])};
        if (light.withinBounds()) {
            return light;
        }
    }
    float sqq = 0.0F;
    float sqe = 0.0F;
    for (int n = 0; n < kPerCell; ++n) {
        const float q = predicted[n] - meanP;
        sqq += q * q;
        sqe += q * (residual[n] - meanE);
    }
    CellLight light;
    light.offset = meanE;
    light.gain = std::clamp(sqq > 0.0F ? sqe / sqq : 0.0F, kGainLow - 1.0F, kGainHigh - 1.0F);
    return light;
}

// Clears the changed cells that border an unchanged relit one, and from them on
// the changed cells lit anew themselves that border a cleared one (an edge of light
// with no unchanged cell inside it nearby); returns how many.
int ExcuseLightEdges(std::vector<bool>& changed, const std::vector<int>& relit,
                     const std::vector<bool>& relitNow, const std::vector<bool>& masked) {
    const std::vector<bool> before = changed;
    std::vector<std::size_t> queue;
    std::vector<bool> queued(before.size(), false);
    for (std::size_t c = 0; c < before.size(); ++c) {
        if (!masked[c] && !before[c] && relit[c] > 0) {
            queue.push_back(c);
            queued[c] = true;
        }
    }
    int excused = 0;
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const std::size_t from = queue[next];
        const int cx = static_cast<int>(from) % RegionsDetector::kCellsX;
        const int cy = static_cast<int>(from) / RegionsDetector::kCellsX;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = cx + dx;
                const int y = cy + dy;
                if (x < 0 || x >= RegionsDetector::kCellsX || y < 0 ||
                    y >= RegionsDetector::kCellsY) {
                    continue;
                }
                const auto n = static_cast<std::size_t>(y * RegionsDetector::kCellsX + x);
                // Past the first ring only cells that are lit anew themselves.
                if (queued[n] || !before[n] || (before[from] && !relitNow[n])) {
                    continue;
                }
                changed[n] = false;
                ++excused;
                queued[n] = true;
                queue.push_back(n);
            }
        }
    }
    return excused;
}

}  // namespace

void RegionsDetector::setMask(std::vector<util::PercentRect> mask) {
    mask_ = std::move(mask);
    width_ = -1;  // laid out and learned afresh at the next frame
}

void RegionsDetector::layout(int width, int height) {
    width_ = width;
    height_ = height;
    // The centre of each of kColumns equal slices of the width, and of the height.
    columns_.resize(kColumns);
    for (int j = 0; j < kColumns; ++j) {
        columns_[static_cast<std::size_t>(j)] =
            static_cast<int>((std::int64_t{2} * j + 1) * width / (2 * kColumns));
    }
    rows_.resize(kRows);
    for (int j = 0; j < kRows; ++j) {
        rows_[static_cast<std::size_t>(j)] =
            static_cast<int>((std::int64_t{2} * j + 1) * height / (2 * kRows));
    }
    std::vector<util::PixelRect> rects;
    for (const util::PercentRect& r : mask_) {
        rects.push_back(util::ToPixels(r, width, height));
    }
    masked_.assign(kCells, false);
    for (int cy = 0; cy < kCellsY; ++cy) {
        const auto y = static_cast<int>((std::int64_t{2} * cy + 1) * height / (2 * kCellsY));
        for (int cx = 0; cx < kCellsX; ++cx) {
            const auto x = static_cast<int>((std::int64_t{2} * cx + 1) * width / (2 * kCellsX));
            masked_[static_cast<std::size_t>(cy * kCellsX + cx)] =
                std::any_of(rects.begin(), rects.end(),
                            [&](const util::PixelRect& r) { return r.contains(x, y); });
        }
    }
    picked_.resize(static_cast<std::size_t>(kColumns) * kRows);
    luma_.resize(picked_.size());
    relearn();
}

void RegionsDetector::relearn() {
    learned_ = 0;
    noise_.assign(kCells, 0.0F);
    changed_.assign(kCells, false);
    relit_.assign(kCells, 0);
    relitNow_.assign(kCells, false);
}

void RegionsDetector::lumaOf(const frame::Frame& frame) {
    frame.pickGrid(columns_, rows_, picked_);
    for (std::size_t k = 0; k < picked_.size(); ++k) {
        const std::uint32_t p = picked_[k];
        luma_[k] = 0.299F * static_cast<float>(p & 0xFFU) +
                   0.587F * static_cast<float>((p >> 8) & 0xFFU) +
                   0.114F * static_cast<float>((p >> 16) & 0xFFU);
    }
}

Comparison RegionsDetector::compare(const frame::Frame& newest, double& Change_Percent) {
    seen_.lightSwitch = false;
    if (newest.empty()) {
        return Comparison::NoValue;
    }
    if (newest.width() != width_ || newest.height() != height_) {
        layout(newest.width(), newest.height());
    }
    seen_.cells = static_cast<int>(std::count(masked_.begin(), masked_.end(), false));
    if (seen_.cells == 0) {
        return Comparison::NoValue;
    }
    lumaOf(newest);
    if (learned_ == 0) {
        reference_ = luma_;
        learned_ = 1;
        seen_.changedCells = 0;
        Change_Percent = 0.0;
        return Comparison::Learning;
    }

    cellNew_.assign(kCells, 0.0F);
    cellRef_.assign(kCells, 0.0F);
    const auto at = [](int cx, int cy, int i, int j) {
        return static_cast<std::size_t>((cy * kPerCellY + j) * kColumns + cx * kPerCellX + i);
    };
    for (int cy = 0; cy < kCellsY; ++cy) {
        for (int cx = 0; cx < kCellsX; ++cx) {
            float sumNew = 0.0F;
            float sumRef = 0.0F;
            for (int j = 0; j < kPerCellY; ++j) {
                for (int i = 0; i < kPerCellX; ++i) {
                    sumNew += luma_[at(cx, cy, i, j)];
                    sumRef += reference_[at(cx, cy, i, j)];
                }
            }
            const auto c = static_cast<std::size_t>(cy * kCellsX + cx);
            cellNew_[c] = sumNew / kPerCell;
            cellRef_[c] = sumRef / kPerCell;
        }
    }
    const Line global = RobustFit(cellRef_, cellNew_, masked_, scratch_);
    seen_.gain = global.a;
    seen_.offset = global.b;

    const bool learning = learned_ < kLearningFrames;
    int changed = 0;
    int offGlobal = 0;
    std::vector<float>& spread = scratch_;  // per cell: the residual's RMS
    spread.assign(kCells, 0.0F);
    float predicted[kPerCell];
    float residual[kPerCell];
    for (int cy = 0; cy < kCellsY; ++cy) {
        for (int cx = 0; cx < kCellsX; ++cx) {
            const auto c = static_cast<std::size_t>(cy * kCellsX + cx);
            changed_[c] = false;
            if (masked_[c]) {
                continue;
            }
            // The global fit's prediction, clipped as the camera clips, and what is off it.
            float sumP = 0.0F;
            float sumE = 0.0F;
            for (int j = 0; j < kPerCellY; ++j) {
                for (int i = 0; i < kPerCellX; ++i) {
                    const std::size_t k = at(cx, cy, i, j);
                    const auto p = static_cast<float>(
                        std::clamp(global.a * reference_[k] + global.b, 0.0, 255.0));
                    const std::size_t n = static_cast<std::size_t>(j * kPerCellX + i);
                    predicted[n] = p;
                    residual[n] = luma_[k] - p;
                    sumP += p;
                    sumE += residual[n];
                }
            }
            const float meanP = sumP / kPerCell;
            const float meanE = sumE / kPerCell;
            const float ratio = (meanP + meanE + kRatioBase) / (meanP + kRatioBase);
            const bool relit = ratio > kRelit || ratio < 1.0F / kRelit;
            relitNow_[c] = relit;
            const CellLight light = FitCellLight(predicted, residual, meanP, meanE);
            const float limit = kSigmas * std::max(noise_[c], kNoiseFloor);
            float squares = 0.0F;
            int off = 0;
            int offFit = 0;
            for (int n = 0; n < kPerCell; ++n) {
                const std::size_t k = at(cx, cy, n % kPerCellX, n / kPerCellX);
                const float r = residual[n] - light.at(n, predicted[n] - meanP, predicted[n]);
                const float lit = predicted[n] - reference_[k];
                squares += r * r;
                off += std::abs(r) > limit + kModelError * std::abs(lit) ? 1 : 0;
                offFit += std::abs(residual[n]) > limit ? 1 : 0;
            }
            spread[c] = std::sqrt(squares / (kPerCell - 4));
            if (!learning) {
                changed_[c] = off >= kOffPixels;
                // Only a cell the light explains is lit anew: a changed one may be an object.
                if (relit && !changed_[c]) {
                    relit_[c] = kRelitFrames;
                } else if (relit_[c] > 0) {
                    --relit_[c];
                }
                changed += changed_[c] ? 1 : 0;
                offGlobal += offFit >= kOffPixels ? 1 : 0;
            }
        }
    }

    if (learning) {
        // The noise as the mean over the learning frames; the reference as their mean.
        const float weight = 1.0F / static_cast<float>(learned_);
        const float follow = 1.0F / static_cast<float>(learned_ + 1);
        for (std::size_t c = 0; c < static_cast<std::size_t>(kCells); ++c) {
            noise_[c] += weight * (spread[c] - noise_[c]);
        }
        for (std::size_t k = 0; k < luma_.size(); ++k) {
            reference_[k] += follow * (luma_[k] - reference_[k]);
        }
        ++learned_;
        seen_.changedCells = 0;
        Change_Percent = 0.0;
        return Comparison::Learning;
    }

    changed -= ExcuseLightEdges(changed_, relit_, relitNow_, masked_);
    const double share = 100.0 * changed / seen_.cells;
    seen_.offGlobalCells = offGlobal;
    if (100.0 * offGlobal / seen_.cells > kLightSwitchPercent) {
        ++seen_.lightSwitches;
        seen_.lightSwitch = true;
        relearn();
        reference_ = luma_;
        learned_ = 1;
        seen_.changedCells = 0;
        Change_Percent = 0.0;
        return Comparison::Learning;
    }

    const bool still = share <= kStillPercent;
    for (int cy = 0; cy < kCellsY; ++cy) {
        for (int cx = 0; cx < kCellsX; ++cx) {
            const auto c = static_cast<std::size_t>(cy * kCellsX + cx);
            if (masked_[c]) {
                continue;
            }
            if (still && !changed_[c]) {
                noise_[c] += kNoiseRate * (spread[c] - noise_[c]);
            }
            const float follow = changed_[c] ? kFollowChanged : kFollowStill;
            for (int j = 0; j < kPerCellY; ++j) {
                for (int i = 0; i < kPerCellX; ++i) {
                    const std::size_t k = at(cx, cy, i, j);
                    reference_[k] += follow * (luma_[k] - reference_[k]);
                }
            }
        }
    }
    seen_.changedCells = changed;
    Change_Percent = share;
    return Comparison::Computed;
}

}  // namespace vardeno::detect
