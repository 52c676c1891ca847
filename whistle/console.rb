# The developer console.
module FWX
  # TODO: the prompt, the log view, evaluation and toasts, with the console
  # issue.
  class Console
  end
end
