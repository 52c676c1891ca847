# The engine's additions to Hash.
class Hash
  # TODO: the rest of the Hash extensions, with their issue.
  def clear!
    clear
  end
end
