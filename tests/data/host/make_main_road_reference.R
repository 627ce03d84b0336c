# Reference of the host's main road (tests/host/HostMainRoadTest.cpp) and of
# the shipped demo files (demo/Octane20pls.mod, demo/VBdemo.dat): a PLS
# model of the first 50 gasoline samples (octane against the 401
# wavelengths), mean-centred X and y, 10 factors, leave-one-out
# cross-validation, and its predictions of the other 10 samples.
# Written per factor count a = 1..10: the cross-validated PRESS and RMSEP,
# the regression vector, and the predicted octane of samples 51..60.
#
#   Rscript make_main_road_reference.R [gasoline.csv] [output]
#
# Needs Debian's r-base-core and r-cran-pls, and the regression tests'
# tests/algorithms/regression/fixtures/reference_common.R.
here <- dirname(normalizePath(sub("^--file=", "",
                   grep("^--file=", commandArgs(), value = TRUE)[1])))
source(file.path(here, "..", "..", "algorithms", "regression", "fixtures", "reference_common.R"))
files <- reference_files("main_road_reference.txt", file.path(here, "..", "core", "gasoline.csv"))
out_file <- files$out
model <- first_fifty_pls(files$data)
n <- model$n
A <- model$A
X <- model$X
fit <- model$fit
Xnew <- model$Xnew

press <- fit$validation$PRESS[1, ]
rmsep <- RMSEP(fit, estimate = "CV", intercept = FALSE)$val[1, 1, ]
pred <- predict(fit, newdata = list(X = Xnew), ncomp = seq_len(A))

out <- file(out_file, "w")
writeLines(c(
  "# Made by make_main_road_reference.R from gasoline.csv: model of samples 1-50, octane",
  sprintf("# R %s, pls %s; kernelpls, mean-centred X and y, leave-one-out; predictions of samples 51-60",
          getRversion(), packageVersion("pls")),
  "# dims samples variables factors new-samples",
  sprintf("dims %d %d %d %d", n, ncol(X), A, nrow(Xnew)),
  paste("press", fmt(press)),
  paste("rmsep", fmt(rmsep))), out)
for (a in seq_len(A)) writeLines(paste("coef", a, fmt(coef(fit, ncomp = a)[, 1, 1])), out)
for (a in seq_len(A)) writeLines(paste("pred", a, fmt(pred[, 1, a])), out)
close(out)
cat("wrote", out_file, "\n")
