// SPDX-License-Identifier: BSD-2-Clause
// Doubles side by side, for running independent sums of the codec at the
// same time (the correlations of several lags, the values of several table
// rows). The arithmetic is element-wise IEEE double precision, so every lane
// gets exactly the result of the scalar operations done one by one; a sum
// kept in one lane is accumulated in its own order, as the scalar code would.
//
// Lanes2 holds two doubles and works on every target. On x86 the heavier
// kernels also exist for Lanes4 (four doubles), compiled for AVX and chosen
// at run time when the processor has it (With_Lanes); both give the same
// bits, only the number of lanes per instruction differs. Defining
// LBC_LANES2_ONLY leaves the Lanes4 kernels out (used to check that path).
// The codec's build for x86-64-v3 is compiled for AVX as a whole and always
// runs Lanes4.
#pragma once

typedef double Lanes2 __attribute__((vector_size(16)));

#if (defined(__x86_64__) || defined(__i386__)) && !defined(LBC_LANES2_ONLY)
#define LBC_LANES4 1
typedef double Lanes4 __attribute__((vector_size(32)));
// Values of Lanes4 are only ever passed inside AVX code (every helper is
// inlined), so GCC's note on the ABI of 32-byte vectors without AVX does
// not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#define LBC_INLINE [[gnu::always_inline]] inline

template <class V>
constexpr int Width = sizeof(V) / sizeof(double);

template <class V>
LBC_INLINE V Load(const double *p)
{
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
LBC_INLINE V Splat(double x)
{
    V v;
    for (int k = 0; k < Width<V>; k++)
        v[k] = x;
    return v;
}

template <class V>
LBC_INLINE void Store(double *p, const V &v)
{
    __builtin_memcpy(p, &v, sizeof v);
}

inline Lanes2 Load2(const double *p) { return Load<Lanes2>(p); }
inline void Store2(double *p, Lanes2 v) { Store<Lanes2>(p, v); }
inline Lanes2 Splat2(double x) { return Splat<Lanes2>(x); }

#ifdef LBC_LANES4
// Whether the processor (and the system) can run AVX code. libgcc fills the
// model this reads in a constructor that runs before the program's own
// constructors and before those of any module that loads the library, and
// never changes it afterwards: no state of the library's own, no lock, and
// a load and a test per call.
inline bool Cpu_Has_Avx() { return __builtin_cpu_supports("avx") != 0; }

template <class K, class... A>
__attribute__((target("avx"))) void Run_Avx(A... a)
{
    K::template Run<Lanes4>(a...);
}

// The Lanes2 path of a kernel that is chosen at run time, out of line as
// Run_Avx is, so that the caller's stack frame holds neither path's arrays.
template <class K, class... A>
[[gnu::noinline]] void Run_Lanes2(A... a)
{
    K::template Run<Lanes2>(a...);
}
#endif

// Runs the kernel K (a class with a static member template Run<V>) with
// Lanes4 when the processor has AVX, with Lanes2 otherwise. Code compiled
// for AVX (the x86-64-v3 build of the codec) runs Lanes4 without asking.
template <class K, class... A>
inline void With_Lanes(A... a)
{
#if defined(LBC_LANES4) && defined(__AVX__)
    K::template Run<Lanes4>(a...);
#else
#ifdef LBC_LANES4
    if (Cpu_Has_Avx())
        return Run_Avx<K>(a...);
    Run_Lanes2<K>(a...);
#else
    K::template Run<Lanes2>(a...);
#endif
#endif
}

// N correlations at once (N a multiple of 4): out[k] = sum over i = 0..n-1
// of x[i] * y[i + k] for k = 0..N-1, each accumulated from 0.0 in ascending
// i like DotProd. At most eight vectors of sums are kept at a time.
template <int N>
struct DotProd_Shifts_Kernel {
    template <class V>
    LBC_INLINE static void Run(double *out, const double *x, const double *y, int n)
    {
        constexpr int Lanes = N / Width<V>;
        constexpr int L = Lanes < 8 ? Lanes : 8;
        for (int k0 = 0; k0 < Lanes; k0 += L) {
            V Acc[L] = {};
            const double *yk = y + Width<V> * k0;
            for (int i = 0; i < n; i++) {
                const V xi = Splat<V>(x[i]);
                for (int k = 0; k < L; k++)
                    Acc[k] += xi * Load<V>(yk + i + Width<V> * k);
            }
            for (int k = 0; k < L; k++)
                Store<V>(out + Width<V> * (k0 + k), Acc[k]);
        }
    }
};

template <int N>
inline void DotProd_Shifts(double *out, const double *x, const double *y, int n)
{
    With_Lanes<DotProd_Shifts_Kernel<N>>(out, x, y, n);
}

// N segment energies at once (N even): out[k] = sum over i = 0..n-1 of
// y[i + k]² for k = 0..N-1, each accumulated from 0.0 in ascending i.
template <int N>
inline void Energy_Shifts(double *out, const double *y, int n)
{
    Lanes2 Acc[N / 2] = {};
    for (int i = 0; i < n; i++) {
        for (int k = 0; k < N / 2; k++) {
            const Lanes2 v = Load2(y + i + 2 * k);
            Acc[k] += v * v;
        }
    }
    for (int k = 0; k < N / 2; k++)
        Store2(out + 2 * k, Acc[k]);
}
