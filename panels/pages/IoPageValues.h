// The quantities the IO page shows, one value each, as raw card values.
#pragma once
#include <cstdint>

struct IoPageValues {
  uint16_t inputs, outputs;
  uint32_t encoder, counter1, counter2;
  uint16_t ad1, ad2, da1, da2;
  uint16_t pwm1Duty, pwm2Duty;
  uint32_t pwm1Frequency, pwm2Frequency;

  static IoPageValues Filled(uint32_t v) {
    const auto w = uint16_t(v);
    return {w, w, v, v, v, w, w, w, w, w, w, v, v};
  }
};
