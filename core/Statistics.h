// Probability functions, critical values, Mahalanobis distances and factor
// selection rules, plus a small process-wide math error state.
//
// Probabilities are upper-tail probabilities unless said otherwise. 1e38
// means "no value"; the special functions report failure by value (-1 from
// Gser, Gcf, Gammp, Gammi, Chi and FProb, 1e38 from NormInv, 0 from Exp_Check
// and Pow_Check). Matrices are column = variable, row = sample, 1-based.
#pragma once

#include "core/Scaling.h"
#include "platwin/types.h"

class Matrix;
class Vector;

// Kind of a standard error of prediction.
enum VALTYPE : int {
  VAL_CALIBRATION = 0,
  VAL_VALIDATION = 1,
};

// ---- Math error state (offered to callers; nothing here sets it) ----------
void ClrMathError();
void SetMathError(int code);  // 0..7, anything else becomes 7
unsigned char isMathError();
char* GetMathErrorMsg();

// ---- Elementary functions --------------------------------------------------
LONG Round(double x);  // half away from zero
unsigned char IsNAN(double x);
double Exp_Check(double x);            // exp(x) within [-200, 200], else 0
double Pow_Check(double x, double y);  // pow(x, y), 0 once x^trunc(y) underflows 1e-20
// 1..n from one draw of plat_rand; the end values have half the weight.
unsigned RandomPositiveInteger(unsigned n);

// ---- Special functions -----------------------------------------------------
double Gammln(double x);
double Betacf(float a, float b, float x);
double Betai(float a, float b, float x);  // regularised incomplete beta I_x(a, b)
double Gser(float a, float x);            // P(a, x) by its series
double Gcf(float a, float x);             // Q(a, x) by its continued fraction
double Gammp(float a, float x);           // regularised lower incomplete gamma P(a, x)

// ---- Distributions ---------------------------------------------------------
// Upper tail of F(df1, df2) at F; 1 when df2 is negative.
double Fdist(float df1, float df2, float F);
// Upper tail of F(df1, df2) at F by exact finite series, or by the
// incomplete beta function in the far tails and wherever a series outgrows
// its guards; -1 for F < 0 or a zero degree of freedom.
float FProb(float F, unsigned df1, unsigned df2);
// mode 1: chi-square distribution function at x; mode 2: chi-square quantile
// of probability x; other modes -1.
float Chi(float x, float df, float mode);
// v with Gammp(a, v/2) = p (the chi-square quantile for 2a degrees), by
// bisection from [0, 100], the bracket widened for quantiles beyond 100; -1
// for p outside [0, 1] or no convergence.
float Gammi(float a, float p);
// Normal quantile of p; 1e38 when p admits none.
float NormInv(float p, float mean, float sd);
// Two-sided critical value of Student's t for confidence p: the normal
// quantile with the Cornish-Fisher expansion, refined on the exact tail to
// about four significant digits (the expansion alone is far off for few
// degrees of freedom). 1e38 for df 0 or p outside [0, 1).
float Ttabl(unsigned df, float p);
// Critical value of F(df1, df2) at probability p (the upper tail is 1 - p),
// searched on Fdist to about four significant digits. 1e38 for a zero
// degree of freedom or p outside (0, 1).
float FTabl(unsigned df1, unsigned df2, float p);

// ---- Multivariate functions ------------------------------------------------
// Squared Mahalanobis distance of each row of X from its column means under
// X's own column covariance.
bool Mdist1(Matrix* X, Vector* d);
// The same for the rows of X with the means and covariance of R.
bool Mdist2(Matrix* R, Matrix* X, Vector* d);
// Inverts C in place; a new one-column matrix of the squared distances of X's
// rows from `means` (X restored).
Matrix* Mdist3(Vector* means, Matrix* X, Matrix* C);
// out: 3 columns (modelling power, residual variance, total variance), one
// row per column of X.
bool ModPower(Matrix* X, Matrix* E, unsigned char offset, ULONG factors, Matrix* out);
bool RegressLine(Vector* x, Vector* y, float& slope, float& intercept);
bool GetCorrCoeff(Vector* a, Vector* b, float& r);
// Standard error of y against yhat; false (se and sumsq 1e38) when the
// vectors cannot be compared.
bool SEP(Vector* y, Vector* yhat, VALTYPE kind, float& se, float& sumsq, ULONG factors, SCALING scaling);

// ---- Factor selection ------------------------------------------------------
// Malinowski's indicator function with an F-test on the eigenvalues.
ULONG MalTest(ULONG rows, ULONG cols, SCALING scaling, double total, Vector* eig, bool adjust);
// F-test on prediction residuals (PRESS per factor count).
ULONG OptFact(ULONG rows, ULONG cols, SCALING scaling, Vector* press, float alpha);
