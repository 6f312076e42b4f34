/*
 * Computes and evaluates a cubic spline through given knots. SecondDerivatives solves the
 * tridiagonal system for the second derivatives by forward elimination and back substitution.
 * Evaluate combines those derivatives with the values on the interval around t. KnotsIncreasing
 * tests for the strictly increasing knots that both need, since equal knots divide by zero.
 */
#include "engine/generic_spline.h"

#include <cstddef>

namespace sk {

void CGenericSpline::SecondDerivatives(const double* x, const double* y, int n,
                                       double firstDerivative, double lastDerivative,
                                       std::vector<double>& y2) {
    // Fewer than two knots leave every second derivative at zero.
    y2.assign(std::size_t(n), 0.0);
    if (n < 2) return;
    std::vector<double> u(std::size_t(n), 0.0);
    // A natural end has a zero second derivative; otherwise the given first derivative is imposed
    // at that end.
    if (firstDerivative > 9.9e29) {
        y2[0] = 0.0;
        u[0] = 0.0;
    } else {
        y2[0] = -0.5;
        u[0] = (3.0 / (x[1] - x[0])) * ((y[1] - y[0]) / (x[1] - x[0]) - firstDerivative);
    }
    for (int i = 1; i < n - 1; ++i) {
        const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const double p = sig * y2[i - 1] + 2.0;
        y2[i] = (sig - 1.0) / p;
        u[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        u[i] = (6.0 * u[i] / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
    }
    double qn = 0.0, un = 0.0;
    if (!(lastDerivative > 9.9e29)) {
        qn = 0.5;
        un = (3.0 / (x[n - 1] - x[n - 2])) *
             (lastDerivative - (y[n - 1] - y[n - 2]) / (x[n - 1] - x[n - 2]));
    }
    y2[n - 1] = (un - qn * u[n - 2]) / (qn * y2[n - 2] + 1.0);
    // Back substitution runs from the last knot towards the first.
    for (int k = n - 2; k >= 0; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

double CGenericSpline::Evaluate(const double* x, const double* y, const double* y2, int n,
                                double t) {
    if (n < 2) return n == 1 ? y[0] : 0.0;
    int lo = 0, hi = n - 1;
    // Bisection finds lo and hi with x[lo] <= t < x[hi]; a t outside the knots extrapolates from
    // the first or last interval.
    while (hi - lo > 1) {
        const int k = (hi + lo) >> 1;
        if (x[k] > t)
            hi = k;
        else
            lo = k;
    }
    const double h = x[hi] - x[lo];
    const double a = (x[hi] - t) / h;
    const double b = (t - x[lo]) / h;
    return a * y[lo] + b * y[hi] +
           ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * (h * h) / 6.0;
}

bool CGenericSpline::KnotsIncreasing(const double* x, int n) {
    for (int i = 1; i < n; ++i)
        if (!(x[i] > x[i - 1])) return false;
    return true;
}

}  // namespace sk
