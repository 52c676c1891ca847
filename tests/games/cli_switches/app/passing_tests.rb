# One test that passes.
def test_passes args, assert
  assert.equal! 1 + 1, 2
end
