# A test file with a syntax error.
def test_never args, assert
  if
end
