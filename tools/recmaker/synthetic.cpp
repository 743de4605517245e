/*
 * Computes test pictures and tone samples from a frame or sample number alone, with no state kept
 * between calls, so equal arguments give equal output. A picture is built in layers, each painted
 * over the last: bars above a grey ramp, the box, a dark field, then the digits. The caller sets
 * the picture's size first; the planes are sized to match.
 */
#include "tools/recmaker/synthetic.h"

#include <cmath>
#include <cstdio>

namespace {
// Seven-segment digits: bits a..g.
constexpr uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Clips to the picture, so callers may pass boxes that reach outside it. Chroma is left alone: the
// bouncing box keeps the tint of the bars under it.
void FillY(Yuv420Picture* p, int x0, int y0, int w, int h, uint8_t value) {
    for (int y = y0; y < y0 + h; ++y) {
        if (y < 0 || y >= p->nHeight) continue;
        for (int x = x0; x < x0 + w; ++x)
            if (x >= 0 && x < p->nWidth) p->y[static_cast<size_t>(y) * p->nWidth + x] = value;
    }
}

// s is the length of one segment, so a digit is s wide and 2 * s high; digit must be 0 to 9.
void DrawDigit(Yuv420Picture* p, int x, int y, int s, int digit) {
    uint8_t m = kSegments[digit];
    int t = s / 4 + 1;
    if (m & 0x01) FillY(p, x, y, s, t, 235);              // a
    if (m & 0x02) FillY(p, x + s - t, y, t, s, 235);      // b
    if (m & 0x04) FillY(p, x + s - t, y + s, t, s, 235);  // c
    if (m & 0x08) FillY(p, x, y + 2 * s - t, s, t, 235);  // d
    if (m & 0x10) FillY(p, x, y + s, t, s, 235);          // e
    if (m & 0x20) FillY(p, x, y, t, s, 235);              // f
    if (m & 0x40) FillY(p, x, y + s - t / 2, s, t, 235);  // g
}
}  // namespace

void DrawTestPattern(int nFrame, Yuv420Picture* p) {
    const int w = p->nWidth, h = p->nHeight;
    p->y.assign(static_cast<size_t>(w) * h, 16);
    p->u.assign(static_cast<size_t>(w / 2) * (h / 2), 128);
    p->v.assign(static_cast<size_t>(w / 2) * (h / 2), 128);
    static const uint8_t kBarY[8] = {235, 210, 170, 145, 106, 81, 41, 16};
    static const uint8_t kBarU[8] = {128, 16, 166, 54, 202, 90, 240, 128};
    static const uint8_t kBarV[8] = {128, 146, 16, 34, 222, 240, 110, 128};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // At w = 352 a bar is 44 pixels wide and moves 4 to the left per frame, so frame 11
            // has moved by one bar.
            int bar = ((x + nFrame * 4) * 8 / w) % 8;
            p->y[static_cast<size_t>(y) * w + x] =
                y < h * 2 / 3 ? kBarY[bar] : static_cast<uint8_t>(16 + (x * 219) / w);
            if ((x & 1) == 0 && (y & 1) == 0) {
                size_t c = static_cast<size_t>(y / 2) * (w / 2) + x / 2;
                p->u[c] = y < h * 2 / 3 ? kBarU[bar] : 128;
                p->v[c] = y < h * 2 / 3 ? kBarV[bar] : 128;
            }
        }
    // A box bouncing across the picture.
    int span = w - w / 8;
    // A triangle wave: at w = 352 span is 308, and frame 60 gives 360, folded back to 616 - 360 =
    // 256.
    int bx = (nFrame * 6) % (2 * span);
    if (bx > span) bx = 2 * span - bx;
    FillY(p, bx, h / 3, w / 8, h / 8, 250);
    // The frame number, five digits, at the bottom left.
    char szDigits[16];
    snprintf(szDigits, sizeof(szDigits), "%05d", nFrame % 100000);
    int s = h / 12;
    FillY(p, s / 2, h - 3 * s, 5 * (s + s / 2) + s / 2, 2 * s + s, 16);
    for (int i = 0; i < 5; ++i) DrawDigit(p, s + i * (s + s / 2), h - 2 * s - s / 2, s, szDigits[i] - '0');
}

void MakeToneSweep(int64_t nFirst, int nCount, int16_t* pOut) {
    const double kRate = 8000.0, kPeriod = 4.0, kLow = 300.0, kHigh = 3000.0;
    for (int i = 0; i < nCount; ++i) {
        double t = static_cast<double>(nFirst + i) / kRate;
        double u = std::fmod(t, kPeriod) / kPeriod;  // 0..1 over one period
        // Phase of a linear sweep: integral of the frequency over the current half period.
        double half = kPeriod / 2;
        double tau = std::fmod(t, half);
        double f0 = u < 0.5 ? kLow : kHigh, f1 = u < 0.5 ? kHigh : kLow;
        // Each 2 s half covers 3300 whole cycles (600 + 2700 going up), so restarting tau at 0
        // leaves no jump in the wave.
        double phase = 2 * M_PI * (f0 * tau + (f1 - f0) * tau * tau / (2 * half));
        pOut[i] = static_cast<int16_t>(std::lround(9000.0 * std::sin(phase)));
    }
}
