#include "app/app.h"

int main() { return kavo::app::run(); }
