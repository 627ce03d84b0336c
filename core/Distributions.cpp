// Scalar part of the statistics library: math error state, guarded
// elementary functions, incomplete beta and gamma functions and the F,
// chi-square, t and normal distributions with their quantiles.
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/Statistics.h"
#include "platwin/win32.h"

namespace {

constexpr double kNoValue = 1e38;
constexpr double kPi = 3.14159265359;
// Relative change below which a series or continued fraction has converged.
constexpr double kEps = 3e-7;
// Series and continued fractions take at most 100 terms plus 8 sqrt(a) for
// a shape parameter a: the number of terms they need grows like sqrt(a), and
// with 100 alone P(a, x) would fail from a of a few hundred on (chi-square
// with several hundred degrees of freedom) and I_x(a, b) would lose digits.
// The count is capped (a million terms cover every shape parameter that a
// 32-bit degree of freedom gives) so that a huge or infinite a cannot
// overflow it.
int MaxTerms(double a) {
  constexpr double kCap = 1000000.0;
  if (!(a > 0.0)) return 100;
  const double terms = 100.0 + 8.0 * std::sqrt(a);
  return terms < kCap ? static_cast<int>(terms) : static_cast<int>(kCap);
}

int g_mathError = 0;
char g_mathErrorMessages[8][128] = {"No Error.",         "Divide by zero.",   "Not enough memory.",
                                    "Matrix wrong size for operation.", "Singular Matrix.", "Invariant Matrix.",
                                    "Error Test.",       "Unknown Error."};

// Normal upper-tail quantile for q <= 0.5 (rational approximation, absolute
// error below 4.5e-4).
double NormalUpperQuantile(double q) {
  constexpr double c0 = 2.515517, c1 = 0.802853, c2 = 0.010328;
  constexpr double d1 = 1.432788, d2 = 0.189269, d3 = 0.001308;
  const double t = std::sqrt(std::log(1.0 / (q * q)));
  return t - (c0 + c1 * t + c2 * t * t) / (1.0 + d1 * t + d2 * t * t + d3 * t * t * t);
}

// Probability tolerance of the quantile searches: 1e-4, and 1e-4 of the
// tail probability when that is smaller. A fixed 1e-4 would leave critical
// values at p 0.999 several per cent off (any F whose tail lies within
// 0.0009..0.0011 would pass) and at p 0.9999 without any precision at all;
// relative to the tail, a critical value keeps about four significant
// digits everywhere.
double TailTolerance(double target) {
  const double tail = target < 1.0 - target ? target : 1.0 - target;
  const double relative = 1e-4 * tail;
  return relative < 1e-4 ? relative : 1e-4;
}

// F with Fdist(a, b, F) = target (an upper-tail probability in (0, 1)),
// searched from the estimate F0: halving or doubling until the target is
// bracketed, then bisection. Both stages are bounded, so a target that the
// float arithmetic cannot reach ends the search instead of hanging it.
double SolveUpperTail(float a, float b, double target, double F0) {
  if (!(F0 > 0.0) || !std::isfinite(F0)) F0 = 1.0;
  const double tol = TailTolerance(target);
  double lower = F0, upper = F0;
  double p0 = Fdist(a, b, static_cast<float>(F0));
  if (p0 == target) return F0;
  int guard = 0;
  if (target > p0) {
    // F0 is too large: halve until the tail reaches the target.
    do {
      upper = lower;
      lower *= 0.5;
    } while (Fdist(a, b, static_cast<float>(lower)) < target && ++guard < 200);
  } else {
    do {
      lower = upper;
      upper *= 2.0;
    } while (Fdist(a, b, static_cast<float>(upper)) > target && ++guard < 200);
  }
  double mid = (lower + upper) / 2.0;
  for (int i = 0; i < 200; ++i) {
    const double p = Fdist(a, b, static_cast<float>(mid));
    if (std::fabs(p - target) <= tol || upper - lower <= 1e-7 * mid) break;
    if (target > p)
      upper = mid;
    else
      lower = mid;
    mid = (lower + upper) / 2.0;
  }
  return mid;
}

}  // namespace

// ---- Math error state --------------------------------------------------------

void ClrMathError() { g_mathError = 0; }
void SetMathError(int code) { g_mathError = (code >= 0 && code <= 7) ? code : 7; }
unsigned char isMathError() { return g_mathError != 0 ? 1 : 0; }
char* GetMathErrorMsg() { return g_mathErrorMessages[g_mathError]; }

// ---- Elementary functions ------------------------------------------------------

LONG Round(double x) {
  return static_cast<LONG>(x < 0.0 ? std::ceil(x - 0.5) : std::floor(x + 0.5));
}

unsigned char IsNAN(double x) { return std::isnan(x) ? 1 : 0; }

double Exp_Check(double x) { return (x >= -200.0 && x <= 200.0) ? std::exp(x) : 0.0; }

double Pow_Check(double x, double y) {
  // For y >= 1: 0 once the running product x^k, k = 1..trunc(y), lies within
  // [-1e-20, 1e-20]. Its magnitude |x|^k only falls when |x| < 1, so larger
  // x never give 0, and a long product is decided from logarithms instead of
  // being multiplied out (an infinite or huge y kept the loop going for
  // ever, and even a large degree of freedom took seconds).
  constexpr double kMultipliedSteps = 1e6;
  const double ax = std::fabs(x);
  if (y >= 1.0 && ax < 1.0) {
    const double times = std::trunc(y);
    if (times <= kMultipliedSteps) {
      double product = 1.0;
      for (double i = 0; i < times; i += 1.0) {
        product *= x;
        if (product >= -1e-20 && product <= 1e-20) return 0.0;
      }
    } else if (ax == 0.0 || times * std::log(ax) <= std::log(1e-20)) {
      return 0.0;
    }
  }
  return std::pow(x, y);
}

unsigned RandomPositiveInteger(unsigned n) {
  const double r = static_cast<double>(plat_rand());
  return static_cast<unsigned>(std::floor(r * (static_cast<double>(n) - 1.0) / 32767.0 + 1.5));
}

// ---- Special functions -----------------------------------------------------------

double Gammln(double x) {
  static const double cof[6] = {76.18009173, -86.50532033, 24.01409822, -1.231739516, 0.00120858003, -5.36382e-06};
  double y = x - 1.0;
  double tmp = y + 5.5;
  tmp -= (y + 0.5) * std::log(tmp);
  double ser = 1.0;
  for (double c : cof) {
    y += 1.0;
    ser += c / y;
  }
  return -tmp + std::log(2.50662827465 * ser);
}

namespace {

// The incomplete beta function in double precision throughout. Betai and
// Betacf take floats, and the mirrored argument 1 - x of a small x rounded
// to a float loses what lies below 6e-8: from a few hundred thousand degrees
// of freedom on, the F tails (and the t and F critical values searched on
// them) drifted by per cent and more (the 95 % t value of 1e8 degrees came
// out as 1.73). Fdist calls these directly with its double arguments.
double ContinuedBeta(double a, double b, double x) {
  const double qab = a + b;
  const double qap = a + 1.0;
  const double qam = a - 1.0;
  double am = 1.0, bm = 1.0, az = 1.0;
  double bz = 1.0 - qab * x / qap;
  const int terms = MaxTerms(a > b ? a : b);
  for (int m = 1; m <= terms; ++m) {
    const double em = m;
    const double tem = em + em;
    double d = em * (b - em) * x / ((qam + tem) * (a + tem));
    const double ap = az + d * am;  // even step
    const double bp = bz + d * bm;
    d = -(a + em) * (qab + em) * x / ((qap + tem) * (a + tem));
    const double app = ap + d * az;  // odd step
    const double bpp = bp + d * bz;
    const double aold = az;
    am = ap / bpp;  // renormalise
    bm = bp / bpp;
    az = app / bpp;
    bz = 1.0;
    if (std::fabs(az - aold) < kEps * std::fabs(az)) break;
  }
  return az;
}

double IncompleteBeta(double a, double b, double x) {
  double front = 0.0;
  if (x != 0.0 && x != 1.0)
    front = Exp_Check(Gammln(a + b) - Gammln(a) - Gammln(b) + a * std::log(x) + b * std::log1p(-x));
  if (x < (a + 1.0) / (a + b + 2.0)) return front * ContinuedBeta(a, b, x) / a;
  return 1.0 - front * ContinuedBeta(b, a, 1.0 - x) / b;
}

}  // namespace

double Betacf(float a, float b, float x) { return ContinuedBeta(a, b, x); }

double Betai(float a, float b, float x) { return IncompleteBeta(a, b, x); }

double Gser(float a, float x) {
  if (x < 0.0f) return -1.0;
  if (x == 0.0f) return 0.0;
  const double gln = Gammln(a);
  double ap = a;
  double del = 1.0 / a;
  double sum = del;
  const int terms = MaxTerms(a);
  for (int n = 1; n <= terms; ++n) {
    ap += 1.0;
    del *= x / ap;
    sum += del;
    // The terms fall by ratios x / (ap + 1) and less, so the rest of the
    // series is at most del r / (1 - r) with r the next ratio; it must be
    // below the tolerance too. With the last term alone, shapes of a
    // billion stopped with a tail of a thousand times the tolerance (P off
    // by 3e-3).
    const double r = x / (ap + 1.0);
    const double rest = r < 1.0 ? std::fabs(del) * r / (1.0 - r) : HUGE_VAL;
    if (std::fmax(std::fabs(del), rest) < std::fabs(sum) * kEps)
      return sum * Exp_Check(-x + a * std::log(static_cast<double>(x)) - gln);
  }
  return -1.0;
}

double Gcf(float a, float x) {
  const double gln = Gammln(a);
  double gold = 0.0, a0 = 1.0, a1 = x, b0 = 0.0, b1 = 1.0, fac = 1.0;
  const int terms = MaxTerms(a);
  for (int n = 1; n <= terms; ++n) {
    const double an = n;
    const double ana = an - a;
    a0 = (a1 + a0 * ana) * fac;
    b0 = (b1 + b0 * ana) * fac;
    const double anf = an * fac;
    a1 = x * a0 + anf * a1;
    b1 = x * b0 + anf * b1;
    if (a1 != 0.0) {
      fac = 1.0 / a1;
      const double g = b1 * fac;
      if (std::fabs((g - gold) / g) < kEps) return Exp_Check(-x + a * std::log(static_cast<double>(x)) - gln) * g;
      gold = g;
    }
  }
  return -1.0;
}

double Gammp(float a, float x) {
  if (x < 0.0f || a <= 0.0f) return -1.0;
  if (x < a + 1.0f) return Gser(a, x);
  const double q = Gcf(a, x);
  return q < 0.0 ? -1.0 : 1.0 - q;
}

// ---- Distributions ---------------------------------------------------------------

double Fdist(float df1, float df2, float F) {
  if (df2 / 2.0f < 0.0f) return 1.0;
  // I_{b/(b+aF)}(b/2, a/2), or its mirror 1 - I_{aF/(b+aF)}(a/2, b/2) when
  // that argument is the smaller one, in double precision: b/(b+aF) close
  // to 1 would otherwise round away what lies below it (Fdist(1, 100, 1e-6)
  // would be 1 instead of 0.9992, and large degrees of freedom would lose
  // their tails).
  const double a = df1, b = df2, aF = a * F;
  if (aF < b) return 1.0 - IncompleteBeta(a / 2.0, b / 2.0, aF / (b + aF));
  return IncompleteBeta(b / 2.0, a / 2.0, b / (b + aF));
}

float FProb(float F, unsigned df1, unsigned df2) {
  if (F < 0.0f || df1 == 0 || df2 == 0) return -1.0f;
  const double n1 = df1, n2 = df2;
  // The incomplete beta function (Fdist) gives the same tail wherever the
  // finite series cannot.
  const auto byBeta = [&] { return static_cast<float>(Fdist(static_cast<float>(n1), static_cast<float>(n2), F)); };

  // The chi-square limit of the tail flags the far tails, where the finite
  // series lose precision. The limit itself is no answer there: it holds
  // only for large df2 (for df 1 and 2 at F 40 it is 2.5e-10 against a true
  // 0.024), so in the far tails the probability comes from the incomplete
  // beta function instead.
  const float q = 1.0f - Chi(static_cast<float>(n1 * F), static_cast<float>(n1), 1.0f);
  if (q <= 1e-5f || q >= 0.99999f) return byBeta();

  // The series below take about half a degree of freedom of terms (the
  // larger one when both are odd, else df2 for an odd df1 and df1 for an
  // even one). Beyond a million terms they would run for seconds up to a
  // minute; the incomplete beta function gives the same tail there.
  constexpr unsigned kMaxSeriesDegrees = 2000000;
  const bool bothOdd = df1 % 2 == 1 && df2 % 2 == 1;
  const unsigned seriesDegrees = bothOdd ? (df1 > df2 ? df1 : df2) : (df1 % 2 == 1 ? df2 : df1);
  if (seriesDegrees > kMaxSeriesDegrees) return byBeta();

  // A series is cut short when a term or the sum passes 1e38, and its
  // leading power is lost once it falls below 1e-20 (Pow_Check) or, for
  // cos^df2, below the normal double range. Either happens long before
  // the tail itself is out of reach: with tens of degrees of freedom and
  // more, the terms grow like (df/2)^i / i! and the power shrinks like
  // e^(-df/2) while their product stays of the order of the tail
  // (F(1.0066, 10000, 100) has a tail of 0.5, F(1.5977, 100, 100) one of
  // 0.01). The truncated sum or the lost power would give a tail of 0 or 1,
  // so the tail comes from the incomplete beta function in both cases.
  bool cut = false;
  // Adds one increment to a sum; false (and the series cut) once the term
  // or the sum passes the guard.
  const auto add = [&](double& sum, double increment, double term) {
    sum += increment;
    if (term > kNoValue || sum > kNoValue) cut = true;
    return !cut;
  };

  if (bothOdd) {
    // Both odd: Q = 1 - A(t | n2) + beta(n1, n2).
    const double theta = std::atan(std::sqrt(n1 * F / n2));
    const double s = std::sin(theta), c = std::cos(theta);
    double A;
    if (df2 == 1) {
      A = 2.0 * theta / kPi;
    } else {
      double term = c, sum = c;
      for (unsigned i = 3; i <= df2 - 2; i += 2) {
        term *= (static_cast<double>(i) - 1.0) / i * c * c;
        if (!add(sum, term, term)) break;
      }
      A = (s * sum + theta) * 0.6366197723675394;
    }
    double beta = 0.0;
    if (df1 > 1) {
      double term = 1.0, sum = 1.0;
      for (unsigned j = 2; j + 3 <= df1; j += 2) {
        term *= (n2 + j - 1.0) / (j + 1.0) * s * s;
        if (!add(sum, term, term)) break;
      }
      // Gamma((n2 + 1) / 2) / Gamma(n2 / 2), in logarithms so that large
      // degrees of freedom do not overflow.
      const double ratio = std::exp(Gammln((n2 + 1.0) / 2.0) - Gammln(n2 / 2.0));
      const double power = std::pow(c, n2);
      if (power < std::numeric_limits<double>::min() && c > 0.0) return byBeta();
      beta = 2.0 / std::sqrt(kPi) * ratio * s * power * sum;
    }
    if (cut) return byBeta();
    return static_cast<float>(1.0 - A + beta);
  }

  const double x = n2 / (n2 + n1 * F);
  double sum = 1.0, term = 1.0;
  if (df1 % 2 == 1) {
    // n1 odd, n2 even.
    for (unsigned i = 1; df2 >= 4 && i <= (df2 - 2) / 2; ++i) {
      term *= (n1 + 2.0 * i - 2.0) / (2.0 * i);
      if (!add(sum, std::pow(x, static_cast<double>(i)) * term, term)) break;
    }
    const double power = Pow_Check(1.0 - x, n1 / 2.0);
    if (cut || (power == 0.0 && x < 1.0)) return byBeta();
    return static_cast<float>(1.0 - power * sum);
  }
  // n1 even.
  for (unsigned i = 1; df1 >= 4 && i <= (df1 - 2) / 2; ++i) {
    term *= (n2 + 2.0 * i - 2.0) / (2.0 * i);
    if (!add(sum, std::pow(1.0 - x, static_cast<double>(i)) * term, term)) break;
  }
  const double power = Pow_Check(x, n2 / 2.0);
  if (cut || (power == 0.0 && x > 0.0)) return byBeta();
  return static_cast<float>(power * sum);
}

float Chi(float x, float df, float mode) {
  if (mode == 1.0f) return static_cast<float>(Gammp(df / 2.0f, x / 2.0f));
  if (mode == 2.0f) return Gammi(df / 2.0f, x);
  return -1.0f;
}

float Gammi(float a, float p) {
  if (!(p >= 0.0f && p <= 1.0f)) return -1.0f;
  double lo = 0.0, hi = 100.0;
  double flo = -p;
  // Bisection on [0, 100] in 29 halvings. Quantiles of many degrees of
  // freedom lie beyond 100 (the 0.95 quantile of 80 degrees is 101.9, of
  // 150 degrees 179.6): the bracket is doubled until it holds the quantile, and
  // each doubling buys one more halving.
  int steps = 29;
  while (hi < 1e7 && Gammp(a, static_cast<float>(hi / 2.0)) - p < 0.0) {
    lo = hi;
    flo = Gammp(a, static_cast<float>(lo / 2.0)) - p;
    hi *= 2.0;
    ++steps;
  }
  for (int i = 0; i < steps + 30; ++i) {
    const double mid = (lo + hi) / 2.0;
    const double f = Gammp(a, static_cast<float>(mid / 2.0)) - p;
    if (f * flo > 0.0) {
      lo = mid;
      flo = f;
    } else {
      hi = mid;
    }
    if (hi - lo <= 0.0001 && std::fabs(f) <= 0.0001) return static_cast<float>(mid);
  }
  return -1.0f;
}

float NormInv(float p, float mean, float sd) {
  const double u = 2.0 * p - 1.0;
  constexpr double a = 0.147;
  const double L = std::log(1.0 - u * u);
  const double c = 2.0 / (kPi * a) + L / 2.0;
  if (!(c * c >= L / a)) return static_cast<float>(kNoValue);
  const double inner = std::sqrt(c * c - L / a);
  if (!(inner >= c)) return static_cast<float>(kNoValue);
  const double w = (u < 0.0 ? -1.0 : 1.0) * std::sqrt(inner - c);
  if (!(std::fabs(w) < kNoValue)) return static_cast<float>(kNoValue);
  return static_cast<float>(mean + sd * std::sqrt(2.0) * w);
}

float Ttabl(unsigned df, float p) {
  if (df == 0 || !(p >= 0.0f && p < 1.0f)) return static_cast<float>(kNoValue);
  if (p == 0.0f) return 0.0f;
  // Estimate: normal quantile of the upper tail, corrected by the
  // Cornish-Fisher expansion in powers of 1/df.
  const double x = NormalUpperQuantile((1.0 - p) / 2.0);
  const double x2 = x * x;
  const double x3 = x2 * x, x5 = x3 * x2, x7 = x5 * x2, x9 = x7 * x2;
  const double g1 = (x3 + x) / 4.0;
  const double g2 = (5.0 * x5 + 16.0 * x3 + 3.0 * x) / 96.0;
  const double g3 = (3.0 * x7 + 19.0 * x5 + 17.0 * x3 - 15.0 * x) / 384.0;
  const double g4 = (79.0 * x9 + 776.0 * x7 + 1482.0 * x5 - 1920.0 * x3 - 945.0 * x) / 92160.0;
  const float v = static_cast<float>(df);
  const double t0 = x + g1 / v + g2 / (v * v) + g3 / (v * v * v) + g4 / (v * v * v * v);
  // The expansion is poor for few degrees of freedom: 11 % too small at df 1
  // and p 0.95, 36 % at p 0.99, 17 % at df 2 and p 0.999. The value is
  // therefore refined on the exact tail, P(|T| > t) = Fdist(1, df, t^2),
  // starting from the expansion; where the expansion is good (df 8 and
  // more) the refinement moves it by less than its own error of 3e-4.
  const double F = SolveUpperTail(1.0f, static_cast<float>(df), 1.0 - p, t0 * t0);
  return static_cast<float>(std::sqrt(F));
}

float FTabl(unsigned df1, unsigned df2, float p) {
  if (df1 == 0 || df2 == 0 || !(p > 0.0f && p < 1.0f)) return static_cast<float>(kNoValue);
  if (df1 == 1) {
    const double t = Ttabl(df2, p);
    return static_cast<float>(t * t);
  }
  if (df2 == 1) {
    const double t = Ttabl(df1, 1.0f - p);
    return static_cast<float>(1.0 / (t * t));
  }
  const bool swapped = df1 > df2;
  const double a = swapped ? df2 : df1;
  const double b = swapped ? df1 : df2;
  const double target = swapped ? p : 1.0 - p;
  // Estimate from the normal quantile of the target.
  const double x = NormalUpperQuantile(target);
  const double h = 2.0 / (1.0 / (a - 1.0) + 1.0 / (b - 1.0));
  const double lambda = (x * x - 3.0) / 6.0;
  const double w = x * std::sqrt(h + lambda) / h -
                   (1.0 / (b - 1.0) - 1.0 / (a - 1.0)) * (lambda + 0.8333333333333334 - 0.6666666666666666 / h);
  const double F0 = Exp_Check(2.0 * w);
  const double F = SolveUpperTail(static_cast<float>(a), static_cast<float>(b), target, F0);
  return static_cast<float>(swapped ? 1.0 / F : F);
}
