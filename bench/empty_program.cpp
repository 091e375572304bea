// The floor of the benchmark: a program that does nothing, built and linked as psidmv is.
int main(void) {
  return 0;
}
