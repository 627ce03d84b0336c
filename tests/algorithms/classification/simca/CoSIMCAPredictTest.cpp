// The SIMCA predictor (CCoSIMCAPredict): placeholder until the reference
// tests land.
#include <gtest/gtest.h>
