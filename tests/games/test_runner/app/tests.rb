# Run by the test switch: one passing, one failing and one inconclusive test.
class GameTests
  def test_adds args, assert
    assert.equal! 1 + 1, 2
  end

  def test_state_is_fresh args, assert
    assert.nil! args.state.visited
    args.state.visited = true
    assert.false! true, 'always fails'
  end

  def test_nothing args, assert
  end
end
