// prodround a b: prints a × b rounded to an integer. Adding 0.5 and truncating toward
// zero rounds halves up for positive products and moves negative ones toward zero,
// which is what the callers' frame-count arithmetic expects.
#include <climits>
#include <cmath>
#include <cstdio>

namespace {

// An argument that cannot be read counts as 0.
double ReadNumber(const char* text) {
  double value = 0;
  if (std::sscanf(text, "%lf", &value) != 1) value = 0;
  return value;
}

// The conversion of a double outside the range of long long is undefined, and "nan" or
// "1e300" are readable numbers: such products end at the nearest representable value
// (0 for not-a-number) instead.
long long RoundProduct(double a, double b) {
  double r = a * b + 0.5;
  if (std::isnan(r)) return 0;
  if (r >= 9223372036854775807.0) return LLONG_MAX;
  if (r <= -9223372036854775808.0) return LLONG_MIN;
  return static_cast<long long>(r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("too few args\n", stderr);
    return 0;
  }
  std::printf("%lld\n", RoundProduct(ReadNumber(argv[1]), ReadNumber(argv[2])));
  return 0;
}
