# The engine's additions to every object. Runs on the simulation thread.
class Object
  # Raises e (an exception, or a message for a RuntimeError) from the
  # caller's code; an inner exception that led to it is logged first, so
  # its own text and backtrace are not lost.
  def raise_with_caller(e, inner_exception = nil)
    if inner_exception
      text = "* INNER EXCEPTION: #{inner_exception.class}: #{inner_exception}"
      trace = inner_exception.respond_to?(:backtrace) ? inner_exception.backtrace : nil
      text += "\n" + trace.map { |line| "** #{line}" }.join("\n") if trace.is_a?(Array) && !trace.empty?
      # Straight to the log: the receiver may have a log of its own.
      FWX::Log.puts(text)
    end
    raise e
  end
end
