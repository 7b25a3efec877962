int FakeAdbPlaceholder() { return 0; }
