#pragma once

// Four floats side by side, which the compiler keeps in a vector register
// (a compiler without vector types gets a plain array of them), and the
// loads, stores and sums of products the bounds are made of.

#include <cstddef>
#include <cstring>

namespace wendrel::certified {

constexpr std::size_t kLanes = 4;
#if defined(__GNUC__)
typedef float Lanes __attribute__((vector_size(kLanes * sizeof(float))));
#else
struct Lanes {
    float v[kLanes];
    float& operator[](std::size_t i) { return v[i]; }
    float operator[](std::size_t i) const { return v[i]; }
    Lanes& operator+=(const Lanes& o) {
        for (std::size_t i = 0; i < kLanes; ++i) v[i] += o.v[i];
        return *this;
    }
    friend Lanes operator*(const Lanes& a, const Lanes& b) {
        Lanes r;
        for (std::size_t i = 0; i < kLanes; ++i) r.v[i] = a.v[i] * b.v[i];
        return r;
    }
};
#endif

inline Lanes broadcast(float value) {
    Lanes v{};
    for (std::size_t i = 0; i < kLanes; ++i) v[i] = value;
    return v;
}

inline Lanes load_lanes(const float* from) {
    Lanes v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

inline void store_lanes(float* to, Lanes v) { std::memcpy(to, &v, sizeof v); }

// `count` rounded up to a multiple of `run`.
constexpr std::size_t round_up(std::size_t count, std::size_t run) { return (count + run - 1) / run * run; }

// The products of `rows` rows of coefficients (`runs` runs of lanes each,
// one row after another) with the rows of sums `v_step` apart, added lane by
// lane; the runs unrolled.
template <std::size_t runs>
Lanes linear_rows(const float* g_row, const float* v_row, std::size_t rows, std::size_t v_step) {
    Lanes lin{};
    for (std::size_t j = 0; j < rows; ++j, g_row += runs * kLanes, v_row += v_step)
        for (std::size_t i = 0; i < runs * kLanes; i += kLanes) lin += load_lanes(g_row + i) * load_lanes(v_row + i);
    return lin;
}

}  // namespace wendrel::certified
