# R pls timings of a factor regression for FactorBench.cpp.
#
# METHOD pls: plsr(y ~ X, ncomp = A) (the default kernel algorithm); METHOD
# pcr: pcr(y ~ X, ncomp = A) (the default svdpc algorithm); X and y
# mean-centred. The call is fitted to the whole table, and the same call with validation = "CV" over
# contiguous segments of L samples (the n mod L trailing samples form a last,
# shorter segment), which fits the whole table and then every segment.
# Only the plsr or pcr calls are timed (elapsed time), each the best of the runs
# asked for: the interpreter's start, loading the package and reading the
# data are not.
#
# METHOD plsda: y holds classes 1, 2, 3; plsr is called once per class on
# its 0/1 column, all classes within one timed call; the residuals are
# pooled over the classes.
#
# bench_algorithms_pls and bench_algorithms_pcr run it as
#   Rscript factor_r.R --child METHOD DATA ROWS COLS FACTORS LEAVEOUT FIT_RUNS CV_RUNS
# on one BLAS thread; DATA holds ROWS x COLS float32 values of X column by
# column, then the ROWS values of y. Output lines:
#   library <versions and BLAS>
#   fit ROWS COLS FACTORS LEAVEOUT MILLISECONDS RMSEC
#   cv ROWS COLS FACTORS LEAVEOUT MILLISECONDS RMSECV
# (root mean squared fitted and cross-validated residuals of y with all
# factors). Needs Debian's r-base-core and r-cran-pls.
suppressMessages(library(pls))

args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 9 || args[1] != "--child" || !(args[2] %in% c("pls", "pcr", "plsda")))
  stop("usage: Rscript factor_r.R --child METHOD DATA ROWS COLS FACTORS LEAVEOUT FIT_RUNS CV_RUNS")
regress <- if (args[2] == "pcr") pcr else plsr
path <- args[3]
num <- as.integer(args[4:9])
rows <- num[1]; cols <- num[2]; factors <- num[3]; leave_out <- num[4]
fit_runs <- max(1L, num[5]); cv_runs <- num[6]

con <- file(path, "rb")
values <- readBin(con, "double", n = rows * cols + rows, size = 4, endian = "little")
close(con)
if (length(values) != rows * cols + rows)
  stop(sprintf("%s: expected %d values, read %d", path, rows * cols + rows, length(values)))
X <- matrix(values[seq_len(rows * cols)], nrow = rows, ncol = cols)
y <- values[rows * cols + seq_len(rows)]
# The response columns: y itself, or (PLS-DA) one 0/1 column per class.
columns <- if (args[2] == "plsda") lapply(1:3, function(k) as.numeric(y == k)) else list(y)
d <- data.frame(y = y)
d$X <- X
rm(values, X)

blas <- tryCatch(extSoftVersion()[["BLAS"]], error = function(e) "")
lapack <- tryCatch(La_library(), error = function(e) "")
cat(sprintf("library R %s, pls %s over %s, %s\n", getRversion(), packageVersion("pls"),
            basename(blas), basename(lapack)))

best_of <- function(runs, fn) {
  best <- Inf
  result <- NULL
  for (i in seq_len(runs)) {
    start <- proc.time()[["elapsed"]]
    result <- fn()
    best <- min(best, proc.time()[["elapsed"]] - start)
  }
  list(seconds = best, result = result)
}

# One call per response column, each with that column as y.
per_column <- function(...) lapply(columns, function(column) {
  d$y <- column
  regress(y ~ X, ncomp = factors, data = d, ...)
})
fit <- best_of(fit_runs, function() per_column())
rmsec <- sqrt(mean(sapply(fit$result, function(m) mean(m$residuals[, 1, factors]^2))))
cat(sprintf("fit %d %d %d %d %.3f %.9g\n", rows, cols, factors, leave_out, fit$seconds * 1e3, rmsec))

if (cv_runs > 0) {
  segment <- (seq_len(rows) - 1L) %/% leave_out + 1L
  segments <- split(seq_len(rows), segment)
  cv <- best_of(cv_runs, function() per_column(validation = "CV", segments = segments))
  rmsecv <- sqrt(mean(mapply(function(m, column) mean((m$validation$pred[, 1, factors] - column)^2),
                             cv$result, columns)))
  cat(sprintf("cv %d %d %d %d %.3f %.9g\n", rows, cols, factors, leave_out, cv$seconds * 1e3, rmsecv))
}
