-- 由“文本文件夹”项目推送到 模块:演示模块
local p = {}

function p.hello(frame)
    return '你好，' .. (frame.args[1] or '世界')
end

return p
