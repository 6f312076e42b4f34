#pragma once
// The cubic spline with given end derivatives that the colour-tone tables are built from.
// Knots and values are 0-based here; a derivative above 9.9e29 stands for a natural end.

#include <vector>

namespace sk {

class CGenericSpline {
  public:
    // Fills y2 (resized to n) with the second derivatives; x must be strictly increasing.
    static void SecondDerivatives(const double* x, const double* y, int n, double firstDerivative,
                                  double lastDerivative, std::vector<double>& y2);
    // The spline's value at t.
    static double Evaluate(const double* x, const double* y, const double* y2, int n, double t);
    // True when the knots are strictly increasing (a spline through them is defined).
    static bool KnotsIncreasing(const double* x, int n);
};

}  // namespace sk
