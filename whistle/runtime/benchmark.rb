# Comparing the speed of blocks of code: each candidate (any argument that
# answers `call`, named by its key) runs either a fixed number of times,
# timed, or as often as it can within a number of seconds, counted. The
# summary is logged and the results come back as a Hash.
module FWX
  module Benchmark
    MISSING_MODE_TEXT = "* ERROR:\n" \
                        "Runtime#benchmark must be given either ~iterations~ or ~seconds~\n" \
                        "#+begin_src\n" \
                        "  $fwx.benchmark iterations: 1000,\n" \
                        "                 first: -> { ... },\n" \
                        "                 second: -> { ... }\n" \
                        "#+end_src\n" \
                        "or\n" \
                        "#+begin_src\n" \
                        "  $fwx.benchmark seconds: 5,\n" \
                        "                 first: -> { ... },\n" \
                        "                 second: -> { ... }\n" \
                        "#+end_src\n"

    NO_CANDIDATES_TEXT = "* ERROR:\n" \
                         "Runtime#benchmark was given nothing to run. Pass each candidate as a lambda,\n" \
                         "for example ~first: -> { ... }~.\n"

    TOO_SMALL_TIME_TEXT = "** Average time for experiments were too small. Increase the number of iterations.\n"

    TOO_SMALL_ITERATIONS_TEXT = "** Average iterations for experiments were too small. " \
                                "Increase the number of seconds to run.\n"

    DEFAULT_SECONDS = 5

    class << self
      def benchmark(opts = nil, **kwargs)
        __benchmark__(opts, kwargs, (caller || [])[0])
      end

      def benchmark_iterations(opts, caller_line = nil)
        iterations = opts[:iterations].to_i
        results = __candidates__(opts).map do |name, proc|
          benchmark_iterations_single(iterations, name, proc)
        end
        # Fastest first; equal times keep the order they were given in.
        results = results.each_with_index.sort_by { |r, i| [r[:time], i] }.map { |r, _| r }
        first = results[0]
        results.each do |r|
          r[:difference_percentage] = __time_percentage__(first[:time], r[:time])
          r[:difference_time] = ((first[:time] - r[:time]) * 1000).round
        end
        second = results[1]
        too_small = !second.nil? && first[:time_ms] == 0 && second[:time_ms] == 0
        FWX.__log_info__(__iterations_summary__(results, iterations, too_small, caller_line))
        {
          times: results,
          first_place: first,
          second_place: second,
          difference_time: second ? second[:difference_time] : 0,
          difference_percentage: second ? second[:difference_percentage] : 0,
          too_small_to_measure: too_small
        }
      end

      def benchmark_seconds(opts, caller_line = nil)
        seconds = opts[:seconds]
        seconds = DEFAULT_SECONDS unless seconds.is_a?(Numeric)
        results = __candidates__(opts).map do |name, proc|
          benchmark_seconds_single(seconds, name, proc)
        end
        # Most completed first.
        results = results.each_with_index.sort_by { |r, i| [-r[:iterations], i] }.map { |r, _| r }
        first = results[0]
        best = first[:iterations]
        results.each do |r|
          r[:difference_percentage] = __count_percentage__(best, r[:iterations])
          r[:difference_iterations] = best - r[:iterations]
        end
        second = results[1]
        too_small = !second.nil? && best + second[:iterations] == 0
        FWX.__log_info__(__seconds_summary__(results, seconds, too_small, caller_line))
        {
          iterations: results,
          first_place: first,
          second_place: second,
          difference_iterations: second ? second[:difference_iterations] : 0,
          difference_percentage: second ? second[:difference_percentage] : 0,
          too_small_to_measure: too_small
        }
      end

      def benchmark_iterations_single(iterations, name, proc)
        started = Time.now
        i = 0
        while i < iterations
          proc.call
          i += 1
        end
        __result__(name, iterations, Time.now - started)
      end

      def benchmark_seconds_single(seconds, name, proc)
        started = Time.now
        count = 0
        while Time.now - started < seconds
          proc.call
          count += 1
        end
        __result__(name, count, Time.now - started)
      end

      # The runtime's form: the caller is the game's line, not the runtime's.
      def __benchmark__(opts, kwargs, caller_line)
        opts = kwargs unless opts.is_a?(Hash)
        opts ||= {}
        if opts[:iterations]
          benchmark_iterations(opts, caller_line)
        elsif opts.key?(:seconds)
          benchmark_seconds(opts, caller_line)
        else
          raise MISSING_MODE_TEXT
        end
      end

      private

      def __candidates__(opts)
        candidates = opts.select { |_, value| value.respond_to?(:call) }.to_a
        raise NO_CANDIDATES_TEXT if candidates.empty?

        candidates
      end

      def __result__(name, iterations, elapsed)
        time = elapsed.round(3)
        { name: name, iterations: iterations, time: time, time_ms: (time * 1000).round }
      end

      # How many percent slower than the fastest; nothing to compare against
      # a time of 0.
      def __time_percentage__(fastest, time)
        return 0 if fastest == 0 || time == 0

        percentage = (time.to_f / fastest * 100).round - 100
        percentage < 0 ? 0 : percentage
      end

      # How many percent more calls the best made. A candidate that never
      # completed a call has no ratio (it would divide by zero).
      def __count_percentage__(best, count)
        return 0 if best == 0 || best == count || count == 0

        (best.to_f / count * 100 - 100).round
      end

      def __iterations_summary__(results, iterations, too_small, caller_line)
        first = results[0]
        return "* BENCHMARK WINNER: #{first[:name]} completed in #{first[:time_ms].to_si}ms.\n" if results.length == 1

        second = results[1]
        winner = too_small ? 'inconclusive' : first[:name]
        text = "* BENCHMARK WINNER: #{winner}\n"
        text += "** Caller: #{caller_line}\n"
        text += "** Iterations: #{iterations.to_si}\n"
        text += "** Fastest: #{first[:name]} (#{first[:time_ms].to_si}ms)\n"
        text += "** Second: #{second[:name]} (#{second[:time_ms].to_si}ms)\n"
        text += "** Margin: #{second[:name]} was #{second[:difference_percentage].to_si}% " \
                "(#{second[:difference_time].abs.to_si}ms) slower than #{first[:name]}.\n"
        text += "** Times:\n"
        results.each do |r|
          text += "*** #{r[:name]}: #{r[:time_ms].to_si}ms, #{r[:difference_percentage].to_si}% and " \
                  "#{r[:difference_time].abs.to_si}ms slower than the fastest\n"
        end
        text += TOO_SMALL_TIME_TEXT if too_small
        text
      end

      def __seconds_summary__(results, seconds, too_small, caller_line)
        first = results[0]
        return "BENCHMARK WINNER: #{first[:name]}\n" if results.length == 1

        second = results[1]
        winner = too_small ? 'inconclusive' : first[:name]
        text = "* BENCHMARK WINNER: #{winner}\n"
        text += "** Caller: #{caller_line}\n"
        text += "** Duration: #{seconds} second(s) per candidate\n"
        text += "** Most completed: #{first[:name]} (#{first[:iterations].to_si} calls)\n"
        text += "** Second most completed: #{second[:name]} (#{second[:iterations].to_si} calls)\n"
        text += "** Margin: #{first[:name]} completed #{second[:difference_percentage].to_si}% " \
                "(#{second[:difference_iterations].to_si}) more calls than #{second[:name]}.\n"
        text += "** Calls:\n"
        results.each do |r|
          text += "*** #{r[:name]}: #{r[:iterations].to_si} calls, #{r[:difference_iterations].to_si} fewer " \
                  "than the most (#{r[:difference_percentage].to_si}%)\n"
        end
        text += TOO_SMALL_ITERATIONS_TEXT if too_small
        text
      end
    end
  end

  class Runtime
    def benchmark(opts = nil, **kwargs)
      FWX::Benchmark.__benchmark__(opts, kwargs, (caller || [])[0])
    end
  end
end
