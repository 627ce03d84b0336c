# The example's data files and the figures it must reach, from R's pls
# package alone (its gasoline set: octane and NIR spectra at 401
# wavelengths, 900-1700 nm, of 60 samples):
#   octane50.txt  samples 1-50 as an ASCII table ("$octane", then X), the
#                 calibration set the example loads through CoFileData;
#   octane10.txt  samples 51-60 in the same layout, the new samples;
#   reference.txt the PLS model of the 50 (mean-centred X and y, 10 factors,
#                 leave-one-out) as R pls computes it from the numbers
#                 written to the files: PRESS and RMSEP per factor, the
#                 factor count the F test on PRESS chooses, and the
#                 predictions of the 10 new samples per factor count.
#
#   Rscript make_reference.R            (writes the three files beside it)
#
# Needs Debian's r-base-core and r-cran-pls.
suppressPackageStartupMessages(library(pls))
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])))

data(gasoline)
X <- unclass(gasoline$NIR)
y <- gasoline$octane
# Seven significant digits: what the files hold, and so what both sides fit.
X <- matrix(as.numeric(sprintf("%.7g", X)), nrow = nrow(X))
y <- as.numeric(sprintf("%.7g", y))
wavelengths <- sub(" ", "", colnames(gasoline$NIR))

# An ASCII table of the warehouse's layout: dimensions (variables x
# samples), the variable names ("$" marks a Y variable), the sample names,
# then one line per sample.
write_table <- function(file, rows) {
  lines <- c(sprintf("#D %dx%d", ncol(X) + 1, length(rows)),
             paste(c("#C", "$octane", wavelengths), collapse = "\t"),
             paste(c("#R", sprintf("gasoline%d", rows)), collapse = "\t"))
  body <- vapply(rows, function(i) paste(sprintf("%.7g", c(y[i], X[i, ])), collapse = "\t"), "")
  writeLines(c(lines, body), file.path(here, file))
}
cal <- 1:50
new <- 51:60
write_table("octane50.txt", cal)
write_table("octane10.txt", new)

A <- 10
train <- data.frame(y = y[cal], X = I(X[cal, ]))
fit <- plsr(y ~ X, ncomp = A, data = train, method = "kernelpls", scale = FALSE, validation = "LOO")
press <- fit$validation$PRESS[1, ]
rmsep <- RMSEP(fit, estimate = "CV", intercept = FALSE)$val[1, 1, ]
# The F test on PRESS: the fewest factors whose PRESS is not significantly
# above the least PRESS, F(d, d) at 0.75 with d = samples - 1 (mean-centred).
d <- min(length(cal), ncol(X)) - 1
f <- qf(0.75, d, d)
best <- which(press / min(press) < f)[1]
pred <- predict(fit, newdata = data.frame(X = I(X[new, ])), ncomp = seq_len(A))

fmt <- function(v) paste(trimws(formatC(v, digits = 9, format = "g")), collapse = " ")
out <- file(file.path(here, "reference.txt"), "w")
writeLines(c(
  "# Made by make_reference.R: PLS of octane on gasoline samples 1-50 of R's pls package",
  sprintf("# R %s, pls %s; kernelpls, mean-centred X and y, 10 factors, leave-one-out",
          getRversion(), packageVersion("pls")),
  paste("press", fmt(press)),
  paste("rmsep", fmt(rmsep)),
  sprintf("ftest %.9g", f),
  sprintf("best %d", best),
  sprintf("least_rmsep %d", which.min(rmsep))), out)
for (a in seq_len(A)) writeLines(paste("pred", a, fmt(pred[, 1, a])), out)
close(out)
cat("wrote octane50.txt, octane10.txt and reference.txt in", here, "\n")
