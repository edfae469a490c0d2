// Linked with one layer of the library, whole: building it is the test.
int main() { return 0; }
