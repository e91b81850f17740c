#pragma once
// Test images for the filters and extractors: square, row-major grey bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

using TImage = std::vector<uint8_t>;

// Pixel (x, y) = f(x, y), x the column.
inline TImage MakeImage(int side, const std::function<int(int x, int y)>& f)
{
    TImage img(static_cast<size_t>(side) * static_cast<size_t>(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            img[static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)] = static_cast<uint8_t>(f(x, y));
    return img;
}

inline TImage Uniform(int side, int value)
{
    return MakeImage(side, [value](int, int) { return value; });
}

// A disc of the given grey value and radius around the image centre.
inline TImage Disc(int side, double radius, int value)
{
    const double c = (side - 1) / 2.0;
    return MakeImage(side, [=](int x, int y) { return std::hypot(x - c, y - c) <= radius ? value : 0; });
}

// A colony-like image: a bright blob with rings, an off-centre spot and
// noise, different for every seed.
inline TImage Colony(int side, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const double c = (side - 1) / 2.0, r0 = side * (0.25 + 0.15 * u(gen));
    const double sx = c + side * 0.15 * (u(gen) - 0.5), sy = c + side * 0.15 * (u(gen) - 0.5);
    const double rings = 4 + 8 * u(gen);
    TImage img(static_cast<size_t>(side) * static_cast<size_t>(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double r = std::hypot(x - c, y - c);
            double v = r < r0 ? 120 + 60 * std::cos(rings * r / r0 * 3.14159) : 10;
            v += 70 * std::exp(-(std::pow(x - sx, 2) + std::pow(y - sy, 2)) / (side * side / 200.0));
            v += 20 * u(gen);
            img[static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)] =
                static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    return img;
}

// A second kind of colony: a flat disc with a dark core and fine ripples,
// different for every seed.
inline TImage RippledColony(int side, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const double c = (side - 1) / 2.0, r0 = side * (0.3 + 0.1 * u(gen)), period = 3 + 2 * u(gen);
    return MakeImage(side, [&](int x, int y) {
        const double r = std::hypot(x - c, y - c);
        const double v = r < r0 ? 200 - 150 * std::exp(-8 * r * r / (r0 * r0)) + 30 * std::sin(r / period * 6.28318) : 10;
        return static_cast<int>(std::clamp(v + 20 * u(gen), 0.0, 255.0));
    });
}

// A third kind of colony: an even grey disc with a soft edge, sprinkled
// with small bright specks, different for every seed.
inline TImage SpeckledColony(int side, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const double c = (side - 1) / 2.0, r0 = side * (0.28 + 0.1 * u(gen));
    std::vector<double> v(static_cast<size_t>(side) * static_cast<size_t>(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            v[static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)] =
                10 + 80 / (1 + std::exp((std::hypot(x - c, y - c) - r0) / (side * 0.01))) + 20 * u(gen);
    const int specks = 40 + static_cast<int>(20 * u(gen));
    for (int k = 0; k < specks; ++k) {
        const double a = 6.28318 * u(gen), d = r0 * std::sqrt(u(gen)), r = side * (0.008 + 0.008 * u(gen));
        const double sx = c + d * std::cos(a), sy = c + d * std::sin(a);
        for (int y = std::max(0, static_cast<int>(sy - r)); y <= std::min(side - 1, static_cast<int>(sy + r) + 1); ++y)
            for (int x = std::max(0, static_cast<int>(sx - r)); x <= std::min(side - 1, static_cast<int>(sx + r) + 1); ++x)
                if (std::hypot(x - sx, y - sy) <= r)
                    v[static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)] += 110;
    }
    TImage img(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        img[i] = static_cast<uint8_t>(std::clamp(v[i], 0.0, 255.0));
    return img;
}
